#pragma once

#include <ostream>
#include <string>

#include "Host.h"

namespace host {

// quorvane events --sim-usb FILE: for the length of the run, a simulated USB tablet
// of the script's model playing the script in FILE (sim::parse_usb_script) is plugged in at
// /dev/bus/usb/0/1 under the device root, which must be a private one.
int run_events_with_usb_tablet(const RunOptions& options, const std::string& scriptPath,
                               std::ostream& err);

}  // namespace host
