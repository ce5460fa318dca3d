// A run of the host: a session (Session.h) opens the tablet add-on, and the run loop
// hands every pointer message its device enqueues to the run's sinks.
#pragma once

#include <ostream>
#include <string>

#include "MessageSink.h"
#include "Shutdown.h"

namespace host {

struct RunOptions {
    std::string addonPath;
    long count = -1;         // stop after this many messages; -1: no limit
    double seconds = -1;     // stop after this long; -1: no limit
    bool verbose = false;    // mirror the add-on's log lines to standard error
    std::string socketPath;  // control channel; empty: the default
    std::string port;        // this run's port in place of the settings file's; empty: the file's
    MessageSinks sinks;      // where everything the run sees goes, in this order
};

// Loads the add-on, starts its device and hands its messages to the sinks until a
// limit, a signal or a stop request; returns the process exit code.
int run_events(const RunOptions& options, std::ostream& err);

}  // namespace host
