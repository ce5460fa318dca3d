// The settings that shape what the desktop sees, kept in "Tablet_Settings" beside the
// add-on's own: the part of the tablet that maps to the screen, the tablet's rotation
// and a pressure curve. The add-on's messages never carry them; the host applies them
// where positions and pressure leave for the desktop.
//
//   area = X0 Y0 X1 Y1               fractions of the tablet as the user sees it (after
//                                    the rotation): 0 <= X0 < X1 <= 1, 0 <= Y0 < Y1 <= 1
//   rotation = 0|90|180|270          the tablet turned that far clockwise in front of
//                                    the user (180: for the left hand)
//   pressure curve = X1 Y1 X2 Y2     a cubic Bezier from (0,0) to (1,1) with these two
//                                    control points, each coordinate in 0..1
#pragma once

#include <SupportDefs.h>

#include <string>

struct DesktopSettings {
    float area[4] = {0, 0, 1, 1};   // x0 y0 x1 y1
    int32 rotation = 0;             // degrees clockwise
    float curve[4] = {0, 0, 1, 1};  // x1 y1 x2 y2: these make the curve a straight line

    bool operator==(const DesktopSettings& other) const;
};

// Whether each value could be used: the ranges above, every number finite.
bool desktop_area_valid(const float area[4]);
bool desktop_rotation_valid(int32 rotation);
bool desktop_curve_valid(const float curve[4]);

// Exactly four numbers and nothing after them but blanks: false otherwise, *values
// left as they were.
bool parse_four_numbers(const char* text, float values[4]);

// The values as a Tablet_Settings line holds them ("0.25 0 1 0.75"), in the fewest
// digits that read back unchanged.
std::string format_four_numbers(const float values[4]);
