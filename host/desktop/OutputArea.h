// Where on the desktop the tablet lands, and the part of the tablet that keeps the
// output's shape.
//
// The virtual tablet's range spans the whole desktop (a desktop maps one tablet to all
// its monitors), so "output = X0 Y0 X1 Y1", fractions of the desktop, puts the mapped
// position p (0..1) at X0 + p (X1 - X0) across, Y0 + p (Y1 - Y0) down: with two monitors
// side by side, "0 0 0.5 1" is the left one.
//
// "keep aspect = yes" trims the area (fractions of the tablet as the user sees it) about
// its centre until its size in millimetres has the output's shape in pixels, so a circle
// drawn is a circle shown: a 4:3 tablet on a 16:9 monitor loses a band at the top and
// the bottom.
#pragma once

namespace host {

// The position of 0..1 over the tablet's area placed in the output's part of the desktop.
void place_in_output(const float output[4], float* x, float* y);

// The area trimmed to the output's shape: widthMm and heightMm are the tablet's as the
// user sees it (after the rotation), outputWidth and outputHeight the output's pixels.
// Unchanged where any size is not positive.
void keep_output_aspect(float area[4], double widthMm, double heightMm, double outputWidth,
                        double outputHeight);

}  // namespace host
