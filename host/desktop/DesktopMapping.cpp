#include "DesktopMapping.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

// One coordinate of the curve at t, for control values c1, c2 between 0 and 1.
double bezier(double c1, double c2, double t) {
    double u = 1 - t;
    return 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t;
}

// Enough halvings for the parameter to be as exact as a double holds it.
constexpr int kBisections = 52;

float clamp01(float value) {
    return std::min(1.0f, std::max(0.0f, value));
}

}  // namespace

DesktopMapping::DesktopMapping(const DesktopSettings& settings) : fSettings(settings) {
    const float* c = fSettings.curve;
    // Control points on the diagonal make the curve the diagonal itself.
    fLinear = c[0] == c[1] && c[2] == c[3];
    const float* a = fSettings.area;
    bool wholeArea = a[0] == 0 && a[1] == 0 && a[2] == 1 && a[3] == 1;
    fIdentity = fLinear && wholeArea && fSettings.rotation == 0;
}

void DesktopMapping::MapPosition(float* x, float* y) const {
    float ux = *x, uy = *y;
    switch (fSettings.rotation) {
        case 90:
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
    const float* a = fSettings.area;
    *x = clamp01((ux - a[0]) / (a[2] - a[0]));
    *y = clamp01((uy - a[1]) / (a[3] - a[1]));
}

void DesktopMapping::MapTilt(float* x, float* y) const {
    float tx = *x, ty = *y;
    switch (fSettings.rotation) {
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

float DesktopMapping::MapPressure(float pressure) const {
    if (fLinear || std::isnan(pressure))
        return pressure;
    double p = clamp01(pressure);
    const float* c = fSettings.curve;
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

PenMessage DesktopMapping::Apply(const PenMessage& pen) const {
    if (fIdentity)
        return pen;
    PenMessage out = pen;
    if (pen.Has(PenMessage::kPosition))
        MapPosition(&out.x, &out.y);
    if (pen.Has(PenMessage::kTilt))
        MapTilt(&out.tiltX, &out.tiltY);
    if (pen.Has(PenMessage::kPressure))
        out.pressure = MapPressure(pen.pressure);
    return out;
}

BMessage DesktopMapping::Apply(const BMessage& message) const {
    if (fIdentity)
        return message;
    return with_pen(message, Apply(pen_message(message)));
}

}  // namespace host
