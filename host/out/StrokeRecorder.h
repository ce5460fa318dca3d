#pragma once

#include <Message.h>

#include <string>
#include <vector>

#include "base/MessageSink.h"

namespace host {

// Writes the pointer messages' strokes as SVG: pressed segments as lines whose width
// follows the pressure, hover as a thin dashed trail.
class StrokeRecorder : public MessageSink {
public:
    void Deliver(const PenMessage& pen, const BMessage& message) override;
    bool WriteSvg(const std::string& path, std::string* error) const;

private:
    struct Sample {
        float x, y, pressure;
        bool pressed;
    };
    std::vector<Sample> fSamples;
};

}  // namespace host
