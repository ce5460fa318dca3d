#include "DesktopSettings.h"

#include <ctype.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>

namespace {

bool fraction(float value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

// The parsers and formatters of the rows below, a pair for each setting.

bool parse_area(const char* text, DesktopSettings* settings) {
    float area[4];
    if (!parse_four_numbers(text, area) || !desktop_area_valid(area))
        return false;
    std::copy(area, area + 4, settings->area);
    return true;
}

std::string format_area(const DesktopSettings& settings) {
    return format_four_numbers(settings.area);
}

bool parse_rotation(const char* text, DesktopSettings* settings) {
    int64 number;
    int used = 0;
    if (sscanf(text, " %" SCNd64 " %n", &number, &used) != 1 || text[used] != '\0' || number < 0 ||
        number > 270 || !desktop_rotation_valid(static_cast<int32>(number)))
        return false;
    settings->rotation = static_cast<int32>(number);
    return true;
}

std::string format_rotation(const DesktopSettings& settings) {
    return std::to_string(settings.rotation);
}

bool parse_curve(const char* text, DesktopSettings* settings) {
    float curve[4];
    if (!parse_four_numbers(text, curve) || !desktop_curve_valid(curve))
        return false;
    std::copy(curve, curve + 4, settings->curve);
    return true;
}

std::string format_curve(const DesktopSettings& settings) {
    return format_four_numbers(settings.curve);
}

// A new setting's row goes here, in the order `ctl get` and a saved file list them
// (see DesktopSettings.h for the rest of what a new setting needs).
const std::vector<DesktopSettingRow> kRows = {
    {"area", "area", CONTROL_DESKTOP_AREA, B_FLOAT_TYPE, "X0 Y0 X1 Y1",
     "the part of the tablet that maps to the screen, in fractions of it as it lies "
     "rotated (0 0 1 1: all of it)",
     "an area is X0 < X1 and Y0 < Y1, each from 0 to 1", parse_area, format_area},
    {"rotation", "rotation", CONTROL_DESKTOP_ROTATION, B_INT32_TYPE, "DEGREES",
     "the tablet turned 0, 90, 180 or 270 degrees clockwise (180: for the left hand)",
     "a rotation is 0, 90, 180 or 270", parse_rotation, format_rotation},
    {"pressure curve", "pressure-curve", CONTROL_PRESSURE_CURVE, B_FLOAT_TYPE, "X1 Y1 X2 Y2",
     "the pressure curve's control points, each in 0..1 (0 0 1 1: pressure as it comes)",
     "each control point's coordinates are from 0 to 1", parse_curve, format_curve},
};

}  // namespace

bool DesktopSettings::operator==(const DesktopSettings& other) const {
    for (int i = 0; i < 4; i++)
        if (area[i] != other.area[i] || curve[i] != other.curve[i])
            return false;
    return rotation == other.rotation;
}

const std::vector<DesktopSettingRow>& desktop_setting_rows() {
    return kRows;
}

const DesktopSettingRow* find_desktop_row_by_key(const std::string& key) {
    for (const DesktopSettingRow& row : kRows)
        if (key == row.key)
            return &row;
    return nullptr;
}

const DesktopSettingRow* find_desktop_row_by_word(const std::string& word) {
    for (const DesktopSettingRow& row : kRows)
        if (word == row.word)
            return &row;
    return nullptr;
}

const DesktopSettingRow* find_desktop_row_by_what(uint32 what) {
    for (const DesktopSettingRow& row : kRows)
        if (what == row.what)
            return &row;
    return nullptr;
}

const DesktopSettingRow* match_desktop_key(const char* start, size_t* length) {
    for (const DesktopSettingRow& row : kRows) {
        const char* at = start;
        const char* key = row.key;
        bool matches = true;
        while (*key != '\0' && matches) {
            if (*key == ' ') {
                // Words of the key are apart by one blank or more in the line.
                if (*at != ' ' && *at != '\t')
                    matches = false;
                while (*at == ' ' || *at == '\t')
                    at++;
                key++;
            } else {
                matches = *at++ == *key++;
            }
        }
        // The key ends where the line's word does.
        if (matches && (isalnum(static_cast<unsigned char>(*at)) || *at == '_'))
            matches = false;
        if (matches) {
            *length = static_cast<size_t>(at - start);
            return &row;
        }
    }
    return nullptr;
}

int32 desktop_value_count(const DesktopSettingRow& row) {
    int32 count = 0;
    bool inWord = false;
    for (const char* at = row.argument; *at != '\0'; at++) {
        bool blank = *at == ' ';
        if (!blank && !inWord)
            count++;
        inWord = !blank;
    }
    return count;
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
        while (isspace(static_cast<unsigned char>(*at)))
            at++;
        char* end = nullptr;
        value = strtof(at, &end);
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
