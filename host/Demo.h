// quorvane demo: the embedded default. A simulated Graphire on a pty under a private
// device root draws a scripted stroke through the real add-on.
#pragma once

#include <ostream>
#include <string>

#include "Host.h"

namespace host {

struct DemoOptions {
    RunOptions run;
    std::string svgPath;  // draw the strokes here when set
};

int run_demo(DemoOptions options, std::ostream& out, std::ostream& err);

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
