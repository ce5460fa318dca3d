/*
 * Scales a position into the output's rectangle, and fits the tablet's area to the output's shape
 * by shrinking one side about its centre.
 */
#include "OutputArea.h"

namespace host {

void place_in_output(const float output[4], float* x, float* y) {
    *x = output[0] + *x * (output[2] - output[0]);
    *y = output[1] + *y * (output[3] - output[1]);
}

void keep_output_aspect(float area[4], double widthMm, double heightMm, double outputWidth,
                        double outputHeight) {
    // Written as a negated test so that a NaN size returns here too.
    if (!(widthMm > 0 && heightMm > 0 && outputWidth > 0 && outputHeight > 0))
        return;
    double w = (area[2] - area[0]) * widthMm;
    double h = (area[3] - area[1]) * heightMm;
    double want = outputWidth / outputHeight;
    if (w / h > want) {
        // Too wide: narrow it about its centre.
        double keep = (h * want / widthMm) / 2;
        double centre = (double(area[0]) + area[2]) / 2;
        area[0] = static_cast<float>(centre - keep);
        area[2] = static_cast<float>(centre + keep);
    } else {
        // A full area on a 200 x 150 mm tablet with a 1920x1080 output: 200 / 1.778 is 112.5 mm,
        // or 0.75 of the height, so the area runs from 0.125 to 0.875.
        double keep = (w / want / heightMm) / 2;
        double centre = (double(area[1]) + area[3]) / 2;
        area[1] = static_cast<float>(centre - keep);
        area[3] = static_cast<float>(centre + keep);
    }
}

}  // namespace host
