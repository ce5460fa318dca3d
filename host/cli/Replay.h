// quorvane replay: plays a recording (sim/Recording.h) through the simulated hardware
// into the add-on, and hands the pointer messages to the run's sinks as `events` does.
#pragma once

#include <ostream>
#include <string>

#include "run/Host.h"

namespace host {

struct ReplayOptions {
    RunOptions run;
    std::string path;     // the recording
    double speed = 1;     // recorded delays are divided by this
    std::string svgPath;  // draw the strokes here when set
    // The add-on's settings: those the recording names, unless one of these says
    // otherwise (a recording that names none plays under the user's).
    std::string settingsPath;   // a Tablet_Settings file of its own
    bool userSettings = false;  // the user's Tablet_Settings
    bool toDesktop = false;     // into a virtual tablet on /dev/uinput too, as `run` makes
};

// A recording that cannot be read whole is refused before anything is played.
int run_replay(ReplayOptions options, std::ostream& err);

}  // namespace host
