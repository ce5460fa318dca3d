/*
 * Compares, range-checks and converts the desktop settings' values. Parsing and checking are
 * separate steps: parse_four_numbers accepts four numbers of whatever size, so its result still
 * has to go through the area or curve check. format_four_numbers writes text that parses back to
 * the same finite values.
 */
#include "DesktopSettings.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>

namespace {

bool fraction(float value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

}  // namespace

bool DesktopSettings::operator==(const DesktopSettings& other) const {
    for (int i = 0; i < 4; i++)
        if (area[i] != other.area[i] || curve[i] != other.curve[i])
            return false;
    return rotation == other.rotation;
}

bool desktop_area_valid(const float area[4]) {
    for (int i = 0; i < 4; i++)
        if (!fraction(area[i]))
            return false;
    // An empty area would divide by nothing.
    return area[0] < area[2] && area[1] < area[3];
}

bool desktop_rotation_valid(int32 rotation) {
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

// The two control points need no order between them, unlike the corners of an area.
bool desktop_curve_valid(const float curve[4]) {
    for (int i = 0; i < 4; i++)
        if (!fraction(curve[i]))
            return false;
    return true;
}

bool parse_four_numbers(const char* text, float values[4]) {
    float parsed[4];
    const char* at = text;
    for (float& value : parsed) {
        // A negative char passed to isspace would be undefined, hence the cast.
        while (isspace(static_cast<unsigned char>(*at)))
            at++;
        char* end = nullptr;
        // strtof also takes "nan" and "inf"; fraction() is what turns them down.
        value = strtof(at, &end);
        // Nothing consumed means a missing number or other text, as after the third value of "0 0
        // 1".
        if (end == at)
            return false;
        at = end;
    }
    while (isspace(static_cast<unsigned char>(*at)))
        at++;
    if (*at != '\0')
        return false;
    for (int i = 0; i < 4; i++)
        values[i] = parsed[i];
    return true;
}

std::string format_four_numbers(const float values[4]) {
    std::string text;
    for (int i = 0; i < 4; i++) {
        // The fewest digits that read back as the same float (9 always do).
        char number[32];
        // 0.25 stops at six digits; a third fails at six and seven and becomes 0.33333334.
        for (int digits = 6; digits <= 9; digits++) {
            snprintf(number, sizeof(number), "%.*g", digits, static_cast<double>(values[i]));
            if (strtof(number, nullptr) == values[i])
                break;
        }
        if (i > 0)
            text += " ";
        text += number;
    }
    return text;
}
