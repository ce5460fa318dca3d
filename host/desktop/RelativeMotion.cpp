/*
 * Turns successive pen positions into whole mouse counts, keeping the last position and an unspent
 * fraction for each axis between calls.
 */
#include "RelativeMotion.h"

#include <cmath>

namespace host {

int32_t RelativeMotion::Take(double* carry, double counts) {
    *carry += counts;
    // Truncation goes toward zero: 2.7 gives 2 and carries 0.7, -2.7 gives -2 and carries -0.7.
    double whole = std::trunc(*carry);
    *carry -= whole;
    return static_cast<int32_t>(whole);
}

void RelativeMotion::Move(float x, float y, int32_t* dx, int32_t* dy) {
    *dx = *dy = 0;
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    if (!fHave) {
        fHave = true;
        fX = x;
        fY = y;
        fCarryX = fCarryY = 0;
        return;
    }
    double scale = kRelativeCountsPerMm * fSpeed;
    *dx = Take(&fCarryX, (double(x) - fX) * fWidth * scale);
    *dy = Take(&fCarryY, (double(y) - fY) * fHeight * scale);
    fX = x;
    fY = y;
}

}  // namespace host
