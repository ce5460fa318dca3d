/*
 * Keeps the pen's path in memory and draws it as an SVG. Deliver appends a sample for each move,
 * press or release that has a position, and WriteSvg later joins every sample to the one before
 * it. Drawing leaves the samples unchanged.
 */
#include "StrokeRecorder.h"

#include <InputServerDevice.h>

#include <cstdio>
#include <fstream>

namespace host {

void StrokeRecorder::Deliver(const PenMessage& pen, const BMessage&) {
    if (pen.what != B_MOUSE_MOVED && pen.what != B_MOUSE_DOWN && pen.what != B_MOUSE_UP)
        return;
    if (!pen.Has(PenMessage::kPosition))
        return;
    // A release counts as not pressed even if buttons are still set, so the segment leading to it
    // is dashed.
    bool pressed = pen.buttons != 0 && pen.what != B_MOUSE_UP;
    fSamples.push_back(Sample{pen.x, pen.y, pen.pressure, pressed});
}

bool StrokeRecorder::WriteSvg(const std::string& path, std::string* error) const {
    const double kWidth = 800, kHeight = 600;  // the tablet's 0..1 square, scaled
    std::ofstream svg(path);
    if (!svg) {
        *error = "cannot write " + path;
        return false;
    }
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\" stroke=\"#ccc\"/>\n";
    // Starts at the second sample; with fewer than two, only the background is drawn.
    for (size_t i = 1; i < fSamples.size(); i++) {
        const Sample& a = fSamples[i - 1];
        const Sample& b = fSamples[i];
        char line[256];
        if (a.pressed && b.pressed) {
            // Uses the mean pressure of both ends: 0.2 and 0.6 give 1 + 14 * 0.4 = 6.6.
            double width = 1 + 14 * (a.pressure + b.pressure) / 2;
            snprintf(line, sizeof(line),
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#1a4d8f\" "
                     "stroke-width=\"%.2f\" stroke-linecap=\"round\"/>\n",
                     a.x * kWidth, a.y * kHeight, b.x * kWidth, b.y * kHeight, width);
        } else {
            // The pen was up at one end or both, so this shows travel, without regard to pressure.
            snprintf(line, sizeof(line),
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#bbb\" "
                     "stroke-width=\"1\" stroke-dasharray=\"3,3\"/>\n",
                     a.x * kWidth, a.y * kHeight, b.x * kWidth, b.y * kHeight);
        }
        svg << line;
    }
    svg << "</svg>\n";
    if (!svg) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace host
