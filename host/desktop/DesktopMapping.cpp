/*
 * Maps a pen's position, tilt and pressure by the desktop settings. The constructor works out the
 * area, the output and the linear-curve flags once; the mapping methods are const and read what it
 * left. A position is turned, scaled from the tablet area and then placed in the output, while
 * relative mode stops after the turn. Apply maps the fields a message carries and returns the
 * message as it came when the settings change nothing.
 */
#include "DesktopMapping.h"

#include <algorithm>
#include <cmath>

#include "OutputArea.h"

namespace host {

namespace {

// One coordinate of the curve at t, for control values c1, c2 between 0 and 1.
double bezier(double c1, double c2, double t) {
    // The end points are 0 and 1, so the first term drops out and the last has no factor. With c1
    // and c2 in range the result does not fall as t grows, which the bisection in MapPressure
    // relies on.
    double u = 1 - t;
    return 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t;
}

// Enough halvings for the parameter to be as exact as a double holds it.
constexpr int kBisections = 52;

// A NaN comes out as 0, since std::max returns its first argument when the comparison is false.
float clamp01(float value) {
    return std::min(1.0f, std::max(0.0f, value));
}

}  // namespace

DesktopMapping::DesktopMapping(const DesktopSettings& settings,
                               const std::vector<Monitor>& monitors, double tabletWidthMm,
                               double tabletHeightMm)
    : fSettings(settings), fTablet{tabletWidthMm, tabletHeightMm} {
    std::copy(fSettings.area, fSettings.area + 4, fArea);
    std::copy(fSettings.output, fSettings.output + 4, fOutput);
    double outputWidth = fSettings.outputSize[0], outputHeight = fSettings.outputSize[1];
    if (!fSettings.outputMonitor.empty()) {
        int w = 0, h = 0;
        float part[4];
        if (monitor_output(monitors, fSettings.outputMonitor, part, &w, &h, &fOutputError)) {
            std::copy(part, part + 4, fOutput);
            // A size given in the settings wins over the monitor's.
            if (outputWidth <= 0) {
                outputWidth = w;
                outputHeight = h;
            }
        } else {
            const float whole[4] = {0, 0, 1, 1};
            std::copy(whole, whole + 4, fOutput);
        }
    }
    if (fSettings.keepAspect && !fSettings.relative) {
        // The tablet as the user sees it: turned a quarter, its sides swap.
        bool quarter = fSettings.rotation == 90 || fSettings.rotation == 270;
        // MapPosition turns the pen before applying the area, so the area lies in turned
        // coordinates and needs the swapped sides.
        keep_output_aspect(fArea, quarter ? tabletHeightMm : tabletWidthMm,
                           quarter ? tabletWidthMm : tabletHeightMm, outputWidth, outputHeight);
    }
    const float* c = fSettings.curve;
    // Control points on the diagonal make the curve the diagonal itself.
    fLinear = c[0] == c[1] && c[2] == c[3];
    const float* e = fSettings.eraserCurve;
    fEraserLinear = fSettings.eraserCurveOwn ? e[0] == e[1] && e[2] == e[3] : fLinear;
    bool wholeArea = fArea[0] == 0 && fArea[1] == 0 && fArea[2] == 1 && fArea[3] == 1;
    bool wholeOutput = fOutput[0] == 0 && fOutput[1] == 0 && fOutput[2] == 1 && fOutput[3] == 1;
    fIdentity = fLinear && fEraserLinear && wholeArea && wholeOutput && fSettings.rotation == 0;
}

void DesktopMapping::MapPosition(float* x, float* y) const {
    float ux = *x, uy = *y;
    switch (fSettings.rotation) {
        case 90:
            // Both new values come from the unchanged *x and *y: (0.2, 0.3) becomes (0.7, 0.2).
            ux = 1 - *y;
            uy = *x;
            break;
        case 180:
            ux = 1 - *x;
            uy = 1 - *y;
            break;
        case 270:
            ux = *y;
            uy = 1 - *x;
            break;
        default:
            break;
    }
    if (fSettings.relative) {
        *x = ux;
        *y = uy;
        return;
    }
    // With an area from 0.25 to 0.75, 0.5 stays 0.5 and 0.1 gives -0.3, clamped to 0: a pen
    // outside the area is held at its edge.
    const float* a = fArea;
    *x = clamp01((ux - a[0]) / (a[2] - a[0]));
    *y = clamp01((uy - a[1]) / (a[3] - a[1]));
    place_in_output(fOutput, x, y);
}

void DesktopMapping::MapTilt(float* x, float* y) const {
    float tx = *x, ty = *y;
    switch (fSettings.rotation) {
        // The same turn as MapPosition's, but tilt is centred on 0, so an axis flips by its sign
        // instead of by 1 - value.
        case 90:
            *x = -ty;
            *y = tx;
            break;
        case 180:
            *x = -tx;
            *y = -ty;
            break;
        case 270:
            *x = ty;
            *y = -tx;
            break;
        default:
            break;
    }
}

float DesktopMapping::MapPressure(float pressure, bool eraser) const {
    bool own = eraser && fSettings.eraserCurveOwn;
    if ((own ? fEraserLinear : fLinear) || std::isnan(pressure))
        return pressure;
    double p = clamp01(pressure);
    const float* c = own ? fSettings.eraserCurve : fSettings.curve;
    // Finds the t where the curve's x reaches p, then returns its y there. high keeps x at or
    // above p throughout. With curve {0, 0, 1, 0} and pressure 0.5, the first mid of 0.5 gives x =
    // 0.5, high stays there, and the result is 0.125.
    double low = 0, high = 1;
    for (int i = 0; i < kBisections; i++) {
        double mid = (low + high) / 2;
        if (bezier(c[0], c[2], mid) < p)
            low = mid;
        else
            high = mid;
    }
    return clamp01(static_cast<float>(bezier(c[1], c[3], high)));
}

PenMessage DesktopMapping::Apply(const PenMessage& pen, bool eraser) const {
    if (fIdentity)
        return pen;
    PenMessage out = pen;
    if (pen.Has(PenMessage::kPosition))
        MapPosition(&out.x, &out.y);
    if (pen.Has(PenMessage::kTilt))
        MapTilt(&out.tiltX, &out.tiltY);
    // Either the caller's flag or the pen's own is enough to choose the eraser.
    if (pen.Has(PenMessage::kPressure))
        out.pressure = MapPressure(pen.pressure, eraser || pen.eraser);
    return out;
}

BMessage DesktopMapping::Apply(const BMessage& message) const {
    if (fIdentity)
        return message;
    return with_pen(message, Apply(pen_message(message)));
}

}  // namespace host
