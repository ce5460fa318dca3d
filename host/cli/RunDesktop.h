// quorvane run: the host as the input server of a Linux desktop. The add-on's pointer
// messages drive a virtual pen tablet made through /dev/uinput, which X11, Wayland
// compositors and libinput take as a tablet with pressure.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "run/Host.h"
#include "run/PortOverride.h"

namespace host {

// The settings run gives the add-on: the file's, with port in place of its port when
// port is not empty, woken by reports (`wake = report`) unless the file says
// `wake = poll`. The desktop's input path is where latency and wake-ups matter most.
TabletSettingValues desktop_settings(const std::string& port);

// The virtual tablet as the outputs of a run: made once the add-on has found its
// tablet, fed through the desktop's mapping. `run` and `replay --to-desktop` use it.
class DesktopOutput {
public:
    DesktopOutput(const DesktopSettings& settings, bool verbose, std::ostream& err);
    ~DesktopOutput();
    DesktopOutput(const DesktopOutput&) = delete;
    DesktopOutput& operator=(const DesktopOutput&) = delete;

    // Opens /dev/uinput; false with why.
    bool Open(std::string* error);
    // Adds its sinks (and the desktop's settings) to a run's options.
    void AddTo(RunOptions* options);
    // After the run: the last frame out, and what went wrong in a line; the exit code.
    int Finish(int status);

private:
    struct Parts;
    std::unique_ptr<Parts> fParts;
    std::ostream& fErr;
};

// With a script, a simulated USB tablet playing it is plugged in under the private
// device root for the run, as for `events --sim-usb`.
int run_desktop(RunOptions options, std::ostream& err, const std::string& simUsbScript = "");

}  // namespace host
