// quorvane run: the host as the input server of a Linux desktop. The add-on's pointer
// messages drive a virtual pen tablet made through /dev/uinput, which X11, Wayland
// compositors and libinput take as a tablet with pressure.
#pragma once

#include <ostream>
#include <string>

#include "Host.h"
#include "PortOverride.h"

namespace host {

// The settings run gives the add-on: the file's, with port in place of its port when
// port is not empty, woken by reports (`wake = report`) unless the file says
// `wake = poll`. The desktop's input path is where latency and wake-ups matter most.
TabletSettingValues desktop_settings(const std::string& port);

// With a script, a simulated USB tablet playing it is plugged in under the private
// device root for the run, as for `events --sim-usb`.
int run_desktop(RunOptions options, std::ostream& err, const std::string& simUsbScript = "");

}  // namespace host
