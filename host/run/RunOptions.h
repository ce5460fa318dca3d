// What one run of the device is asked: the add-on, the port, the limits, the outputs.
#pragma once

#include <map>
#include <string>

#include "base/MessageSink.h"

namespace host {

class DesktopSettingsStore;

struct RunOptions {
    std::string addonPath;
    long count = -1;         // stop after this many messages; -1: no limit
    double seconds = -1;     // stop after this long; -1: no limit
    bool verbose = false;    // mirror the add-on's log lines to standard error
    std::string socketPath;  // control channel; empty: the default
    std::string port;        // this run's port in place of the settings file's; empty: the file's
    MessageSinks sinks;      // where everything the run sees goes, in this order
    // The desktop's settings, which control requests change while it runs; null where
    // the run applies none (the host then leaves those requests to the device).
    DesktopSettingsStore* desktop = nullptr;
    // With no tablet at the start, wait for one rather than fail (run, --wait); the
    // sinks start once one is found.
    bool waitForTablet = false;
    // Where each setting the device runs with came from, by key (the origins of
    // SettingsText.h); a key not named is its default. Unless given, the session finds
    // the keys the user's file names, and a port given above is the command line's.
    std::map<std::string, std::string> settingOrigins;
    bool settingOriginsGiven = false;
    // Take the tablet again when its node comes back after a loss, or a node of the
    // port appears while waiting (hot-plug).
    bool hotPlug = false;
};

}  // namespace host
