// The pen as a mouse (mode = relative): what moves the pointer is how far the pen moved
// over the tablet, in millimetres, never where it is. A pen that comes back into
// proximity elsewhere moves nothing, as a mouse lifted and put down again.
#pragma once

#include <cstdint>

namespace host {

// Counts of REL_X and REL_Y a millimetre of pen travel makes at "relative speed = 1":
// about a desktop pixel for every tenth of a millimetre, so a 200 mm tablet crosses a
// 1920-pixel monitor once at speed 1 with the desktop's pointer acceleration off.
constexpr double kRelativeCountsPerMm = 10;

class RelativeMotion {
public:
    // widthMm and heightMm: the tablet as the user sees it; speed: "relative speed".
    RelativeMotion(double widthMm = 0, double heightMm = 0, double speed = 1)
        : fWidth(widthMm), fHeight(heightMm), fSpeed(speed) {}

    // The tool left, or came in: the next position is where it starts again.
    void Reset() { fHave = false; }
    // The counts for a pen now at x, y (0..1 over the tablet). The fractions of a count
    // left over carry into the next move, so slow strokes move the pointer too.
    void Move(float x, float y, int32_t* dx, int32_t* dy);

private:
    int32_t Take(double* carry, double counts);

    double fWidth, fHeight, fSpeed;
    bool fHave = false;
    float fX = 0, fY = 0;
    double fCarryX = 0, fCarryY = 0;
};

}  // namespace host
