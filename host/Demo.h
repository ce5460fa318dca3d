// quorvane demo: the embedded default. A simulated Graphire on a pty under a private
// device root draws a scripted stroke through the real add-on; with --usb a simulated
// USB tablet draws it, and a puck turns its wheel.
#pragma once

#include <ostream>
#include <string>

#include "Host.h"

namespace host {

struct DemoOptions {
    RunOptions run;
    std::string svgPath;  // draw the strokes here when set
    bool usb = false;     // the USB tablet instead of the serial one
};

int run_demo(DemoOptions options, std::ostream& out, std::ostream& err);

// quorvane events --sim-usb FILE: for the length of the run, a simulated USB tablet
// playing the script in FILE (sim::ParseUsbScript) is plugged in at
// /dev/bus/usb/0/1 under the device root, which must be a private one.
int run_events_with_usb_tablet(const RunOptions& options, const std::string& scriptPath,
                               std::ostream& out, std::ostream& err);

// Writes the pointer messages' strokes as SVG: pressed segments as lines whose width
// follows the pressure, hover as a thin dashed trail.
class StrokeRecorder {
public:
    void Add(const BMessage& message);
    bool WriteSvg(const std::string& path, std::string* error) const;

private:
    struct Sample {
        float x, y, pressure;
        bool pressed;
    };
    std::vector<Sample> fSamples;
};

}  // namespace host
