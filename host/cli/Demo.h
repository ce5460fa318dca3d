// quorvane demo: the embedded default. A simulated Graphire on a pty under a private
// device root draws a scripted stroke through the real add-on; with --usb a simulated
// USB tablet draws it, and a puck turns its wheel.
#pragma once

#include <ostream>
#include <string>

#include "UsbTablet.h"
#include "run/Host.h"

namespace host {

struct DemoOptions {
    RunOptions run;
    std::string svgPath;  // draw the strokes here when set
    bool usb = false;     // the USB tablet instead of the serial one
    const sim::UsbTabletModel* usbModel = &sim::kUsbPenTablet;  // which one
    std::string recordPath;  // record what the tablet sends here when set
    std::string wake;        // the setting wake of the demo's own settings; empty: none
};

int run_demo(DemoOptions options, std::ostream& err);

}  // namespace host
