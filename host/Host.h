// The input server host: loads the tablet add-on, starts its device and takes
// ownership of every pointer message it enqueues.
#pragma once

#include <Message.h>
#include <platform/Detection.h>

#include <functional>
#include <ostream>
#include <string>

#include "Shutdown.h"

namespace host {

class MessageSink;

struct RunOptions {
    std::string addonPath;
    long count = -1;         // stop after this many messages; -1: no limit
    double seconds = -1;     // stop after this long; -1: no limit
    bool verbose = false;    // mirror the add-on's log lines to standard error
    std::string socketPath;  // control channel; empty: the default
    std::string port;        // this run's port in place of the settings file's; empty: the file's
    // Called once the device is started; returns false to stop at once.
    std::function<void()> started;
    // Called with every message before it is freed.
    std::function<void(const BMessage&)> observe;
    // Called with every line the add-on logs, on the thread that logs it.
    std::function<void(const std::string&)> log;
    // Called with every report of the add-on's detection, on the thread that detects.
    std::function<void(const platform::DetectionReport&)> detection;
    // When set, messages go here instead of being printed (quorvane run). Not owned.
    MessageSink* sink = nullptr;
};

// Loads the add-on, starts its device, prints messages as JSON to out until a
// limit, a signal or a stop request; returns the process exit code.
int run_events(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace host
