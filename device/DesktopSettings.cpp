/*
 * Turns desktop settings from text to DesktopSettings fields and back, driven by one table whose
 * rows tie a setting's key, command word and message code to its help, parser and formatter. A
 * caller finds a row by key, word or code, or by matching the start of a settings line, and then
 * uses the row's functions. Parsers check the whole text before they store anything, so refused
 * text leaves the settings as they were. Formatters write text that the matching parser reads
 * back. Shortcuts depend on a check function that must be installed before one is parsed.
 */
#include "DesktopSettings.h"

#include <ctype.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>

namespace {

// Both ends are allowed, so 0 and 1 pass; NaN and the infinities do not.
bool fraction(float value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

// The parsers and formatters of the rows below, a pair for each setting.

bool parse_area(const char* text, DesktopSettings* settings) {
    // Read into a local array first, so a refused area leaves settings->area whole. "0 0 0.5 1" is
    // stored; "0.5 0 0.5 1" is refused because its left and right edges meet.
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
    // Wider than the field, so that the range is checked before the cast: 4294967386 (2^32 + 90)
    // would otherwise narrow to a valid 90.
    int64 number;
    int used = 0;
    // The blank before %n skips trailing white space, and %n then stores where reading stopped
    // without adding to the count sscanf returns. For "90 x" used is 3, the place of the x, so the
    // text is refused; "90.5" stops at the dot and fails the same way.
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

// Text of blanks alone gives an empty string. For "  yes\n" b is 2 and the last other character is
// at 4, so 3 characters are kept.
std::string trimmed(const char* text) {
    std::string t = text;
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
}

// One of two words, as a line holds it: *value is whether it was the second.
bool parse_choice(const char* text, const char* no, const char* yes, bool* value) {
    // The comparison is exact once the blanks are off: "Yes" does not pass for "yes". A word that
    // is neither leaves *value alone.
    std::string word = trimmed(text);
    if (word != no && word != yes)
        return false;
    *value = word == yes;
    return true;
}

bool parse_eraser_curve(const char* text, DesktopSettings* settings) {
    if (trimmed(text) == "tip") {
        // Only the flag changes; the numbers in eraserCurve stay, and format_eraser_curve ignores
        // them while the flag is false.
        settings->eraserCurveOwn = false;
        return true;
    }
    float curve[4];
    if (!parse_four_numbers(text, curve) || !desktop_curve_valid(curve))
        return false;
    std::copy(curve, curve + 4, settings->eraserCurve);
    settings->eraserCurveOwn = true;
    return true;
}

std::string format_eraser_curve(const DesktopSettings& settings) {
    return settings.eraserCurveOwn ? format_four_numbers(settings.eraserCurve) : "tip";
}

// A connector's name as the kernel gives it: letters, digits and '-' (HDMI-A-1).
bool monitor_name(const std::string& name) {
    // Requires one word of 1 to 64 characters, with '_' and '.' accepted too. Since no blank can
    // pass, the name survives being written after "monitor " and read again. The cast below keeps
    // isalnum defined for bytes that are negative as a char.
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

bool parse_output(const char* text, DesktopSettings* settings) {
    std::string t = trimmed(text);
    // rfind from position 0 tests the prefix only. The size test comes before t[7] is looked at,
    // and the blank there keeps "monitorHDMI" from counting as a name; such text, like "monitor"
    // alone, goes on to the four numbers and fails there.
    if (t.rfind("monitor", 0) == 0 && t.size() > 7 && (t[7] == ' ' || t[7] == '\t')) {
        std::string name = trimmed(t.c_str() + 7);
        if (!monitor_name(name))
            return false;
        // The fractions in output are kept, but a name that is not empty takes precedence in
        // format_output.
        settings->outputMonitor = name;
        return true;
    }
    float output[4];
    if (!parse_four_numbers(text, output) || !desktop_area_valid(output))
        return false;
    std::copy(output, output + 4, settings->output);
    // Without this an earlier monitor name would still win over the new fractions when the setting
    // is written out.
    settings->outputMonitor.clear();
    return true;
}

std::string format_output(const DesktopSettings& settings) {
    return settings.outputMonitor.empty() ? format_four_numbers(settings.output)
                                          : "monitor " + settings.outputMonitor;
}

bool parse_keep_aspect(const char* text, DesktopSettings* settings) {
    return parse_choice(text, "no", "yes", &settings->keepAspect);
}

std::string format_keep_aspect(const DesktopSettings& settings) {
    return settings.keepAspect ? "yes" : "no";
}

bool parse_output_size(const char* text, DesktopSettings* settings) {
    // As with the rotation, 64 bits hold the numbers until the range check has made the casts to
    // int32 lossless.
    int64 w, h;
    int used = 0;
    if (sscanf(text, " %" SCNd64 " %" SCNd64 " %n", &w, &h, &used) != 2 || text[used] != '\0')
        return false;
    // Both given, or neither (0 0); no monitor is wider than this.
    bool none = w == 0 && h == 0;
    // One zero is not enough to mean "none": "0 5" is refused because w is below 1, while "0 0"
    // skips the limits.
    if (!none && (w < 1 || h < 1 || w > 65535 || h > 65535))
        return false;
    settings->outputSize[0] = static_cast<int32>(w);
    settings->outputSize[1] = static_cast<int32>(h);
    return true;
}

std::string format_output_size(const DesktopSettings& settings) {
    return std::to_string(settings.outputSize[0]) + " " + std::to_string(settings.outputSize[1]);
}

// Null until set_shortcut_check is called; until then the only shortcut text accepted is "none".
ShortcutCheck gShortcutCheck = nullptr;

// button is an index into the shortcut array, not the tablet's button number: buttons 1, 2 and 4
// are at 0, 1 and 2.
bool parse_shortcut_of(int button, const char* text, DesktopSettings* settings) {
    std::string keys = trimmed(text);
    if (keys == "none") {
        // An empty string stands for no shortcut, which format_shortcut_of turns back into "none".
        settings->shortcut[button].clear();
        return true;
    }
    if (gShortcutCheck == nullptr || !gShortcutCheck(keys.c_str()))
        return false;
    // The keys are stored as they were typed, less the outer blanks, so two spellings of one
    // shortcut compare as different settings.
    settings->shortcut[button] = keys;
    return true;
}

std::string format_shortcut_of(int button, const DesktopSettings& settings) {
    return settings.shortcut[button].empty() ? "none" : settings.shortcut[button];
}

// The table's parsers take just the text and the settings, so each of these wrappers fixes the
// index of its button.
bool parse_shortcut1(const char* text, DesktopSettings* settings) {
    return parse_shortcut_of(0, text, settings);
}
bool parse_shortcut2(const char* text, DesktopSettings* settings) {
    return parse_shortcut_of(1, text, settings);
}
bool parse_shortcut4(const char* text, DesktopSettings* settings) {
    return parse_shortcut_of(2, text, settings);
}
std::string format_shortcut1(const DesktopSettings& settings) {
    return format_shortcut_of(0, settings);
}
std::string format_shortcut2(const DesktopSettings& settings) {
    return format_shortcut_of(1, settings);
}
std::string format_shortcut4(const DesktopSettings& settings) {
    return format_shortcut_of(2, settings);
}

bool parse_mode(const char* text, DesktopSettings* settings) {
    return parse_choice(text, "absolute", "relative", &settings->relative);
}

std::string format_mode(const DesktopSettings& settings) {
    return settings.relative ? "relative" : "absolute";
}

// Past a hundred times a millimetre would be a pixel jump for every hair of motion.
constexpr float kMaxRelativeSpeed = 100;

bool parse_relative_speed(const char* text, DesktopSettings* settings) {
    char* end = nullptr;
    // end tells "no number" from a real 0: it equals text when nothing was read.
    float speed = strtof(text, &end);
    if (end == text)
        return false;
    while (isspace(static_cast<unsigned char>(*end)))
        end++;
    // 100 itself passes and 0 does not. A number too large for a float, such as 1e99, becomes
    // infinity and is refused; 1e-60 is too small for one, becomes 0 and is refused too.
    if (*end != '\0' || !std::isfinite(speed) || speed <= 0 || speed > kMaxRelativeSpeed)
        return false;
    settings->relativeSpeed = speed;
    return true;
}

std::string format_relative_speed(const DesktopSettings& settings) {
    char number[32];
    // Stops at the fewest digits that read back as the same float. A third needs 8: 0.333333 and
    // 0.3333333 give other floats, 0.33333334 gives the same one. Nine digits are enough for every
    // finite float, so the last try is right even without the break.
    for (int digits = 6; digits <= 9; digits++) {
        snprintf(number, sizeof(number), "%.*g", digits,
                 static_cast<double>(settings.relativeSpeed));
        if (strtof(number, nullptr) == settings.relativeSpeed)
            break;
    }
    return number;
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
    {"eraser pressure curve", "eraser-pressure-curve", CONTROL_ERASER_CURVE, B_STRING_TYPE,
     "X1 Y1 X2 Y2|tip",
     "the eraser end's own pressure curve, as pressure curve's (tip: the tip's curve)",
     "an eraser curve is tip, or four control point coordinates from 0 to 1", parse_eraser_curve,
     format_eraser_curve},
    {"output", "output", CONTROL_DESKTOP_OUTPUT, B_STRING_TYPE, "X0 Y0 X1 Y1|monitor NAME",
     "the part of the desktop the tablet maps to, in fractions of it (0 0 0.5 1: the left "
     "half), or a connected monitor by its kernel name (monitor HDMI-A-1)",
     "an output is X0 < X1 and Y0 < Y1, each from 0 to 1, or monitor NAME", parse_output,
     format_output},
    {"keep aspect", "keep-aspect", CONTROL_KEEP_ASPECT, B_STRING_TYPE, "yes|no",
     "trim the area so that its shape is the output's (yes), or stretch it (no)",
     "keep aspect is yes or no", parse_keep_aspect, format_keep_aspect},
    {"output size", "output-size", CONTROL_OUTPUT_SIZE, B_INT32_TYPE, "W H",
     "the output's size in pixels, for keep aspect (0 0: the named monitor's)",
     "an output size is two whole numbers from 1 to 65535, or 0 0", parse_output_size,
     format_output_size},
    {"button1 shortcut", "button1-shortcut", CONTROL_BUTTON1_SHORTCUT, B_STRING_TYPE, "KEYS|none",
     "keys the tablet's button 1 sends in place of its button (ctrl+z)",
     "a shortcut is none, or kernel key names without KEY_ (or ctrl, shift, alt, super) "
     "joined by +, at most 6",
     parse_shortcut1, format_shortcut1},
    {"button2 shortcut", "button2-shortcut", CONTROL_BUTTON2_SHORTCUT, B_STRING_TYPE, "KEYS|none",
     "keys the pen's side switch (button 2) sends in place of its button",
     "a shortcut is none, or kernel key names without KEY_ (or ctrl, shift, alt, super) "
     "joined by +, at most 6",
     parse_shortcut2, format_shortcut2},
    {"button4 shortcut", "button4-shortcut", CONTROL_BUTTON4_SHORTCUT, B_STRING_TYPE, "KEYS|none",
     "keys the tablet's button 4 sends in place of its button",
     "a shortcut is none, or kernel key names without KEY_ (or ctrl, shift, alt, super) "
     "joined by +, at most 6",
     parse_shortcut4, format_shortcut4},
    {"mode", "mode", CONTROL_PEN_MODE, B_STRING_TYPE, "absolute|relative",
     "absolute: the pen places the pointer; relative: it moves the pointer as a mouse",
     "a mode is absolute or relative", parse_mode, format_mode},
    {"relative speed", "relative-speed", CONTROL_RELATIVE_SPEED, B_FLOAT_TYPE, "F",
     "how far the pointer moves for a millimetre of pen in relative mode (1: ten counts)",
     "a relative speed is above 0, up to 100", parse_relative_speed, format_relative_speed},
};

}  // namespace

// Compares stored fields, not their text, and floats exactly. Fields that are not in effect count
// as well, such as the output fractions while a monitor is named. A new field has to be added
// here, or a change to it goes unnoticed.
bool DesktopSettings::operator==(const DesktopSettings& other) const {
    for (int i = 0; i < 4; i++)
        if (area[i] != other.area[i] || curve[i] != other.curve[i] ||
            eraserCurve[i] != other.eraserCurve[i] || output[i] != other.output[i])
            return false;
    for (int i = 0; i < kShortcutButtons; i++)
        if (shortcut[i] != other.shortcut[i])
            return false;
    return rotation == other.rotation && eraserCurveOwn == other.eraserCurveOwn &&
           outputMonitor == other.outputMonitor && keepAspect == other.keepAspect &&
           outputSize[0] == other.outputSize[0] && outputSize[1] == other.outputSize[1] &&
           relative == other.relative && relativeSpeed == other.relativeSpeed;
}

// Replaces the check for all later parsing; shortcuts already stored are not checked again. Null
// brings back the state where only "none" is accepted.
void set_shortcut_check(ShortcutCheck check) {
    gShortcutCheck = check;
}

// The table is built during static initialisation, so another file's static initialiser must not
// rely on it. After that it never changes, and row pointers from the finders below stay valid
// until the program's statics are destroyed.
const std::vector<DesktopSettingRow>& desktop_setting_rows() {
    return kRows;
}

// Needs the key exactly, with single blanks between its words; match_desktop_key is the one that
// allows more.
const DesktopSettingRow* find_desktop_row_by_key(const std::string& key) {
    for (const DesktopSettingRow& row : kRows)
        if (key == row.key)
            return &row;
    return nullptr;
}

// Takes the hyphenated form, "output-size" where the key is "output size". Null means no row has
// the word.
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

// Finds the row whose key begins at start and sets *length to the characters it takes up in the
// line, extra blanks included. "output  size 1920 1080" matches "output" with 6, then "output
// size" with 12, and the second wins. With no match it returns null and leaves *length alone.
const DesktopSettingRow* match_desktop_key(const char* start, size_t* length) {
    // The longest key that matches: "output size" over "output".
    const DesktopSettingRow* best = nullptr;
    size_t bestLength = 0;
    for (const DesktopSettingRow& row : kRows) {
        const char* at = start;
        const char* key = row.key;
        bool matches = true;
        while (*key != '\0' && matches) {
            if (*key == ' ') {
                // Words of the key are apart by one blank or more in the line.
                if (*at != ' ' && *at != '\t')
                    matches = false;
                // Takes the whole run of blanks, tabs included, for the key's single one.
                while (*at == ' ' || *at == '\t')
                    at++;
                key++;
            } else {
                // At the end of the line this compares the terminator with a key character, which
                // fails, and moves one past it. The loop then ends, and the test below looks at
                // matches before it reads *at.
                matches = *at++ == *key++;
            }
        }
        // The key ends where the line's word does.
        if (matches && (isalnum(static_cast<unsigned char>(*at)) || *at == '_'))
            matches = false;
        // Compares the keys' own lengths, so extra blanks in the line do not affect the choice,
        // nor does the order of the rows.
        if (matches && (best == nullptr || strlen(row.key) > strlen(best->key))) {
            best = &row;
            bestLength = static_cast<size_t>(at - start);
        }
    }
    if (best != nullptr)
        *length = bestLength;
    return best;
}

// A string row is one value whatever its argument looks like: "X0 Y0 X1 Y1|tip" has blanks but
// travels as one string.
int32 desktop_value_count(const DesktopSettingRow& row) {
    if (row.valueType == B_STRING_TYPE)
        return 1;
    // For numbers the count is that of the words in the argument text: "X0 Y0 X1 Y1" gives 4, "W
    // H" 2 and "DEGREES" 1. That text is therefore more than help, and rewording it can change the
    // count.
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

// Unlike an area's corners, the control points need no order: X1 may be greater than X2.
bool desktop_curve_valid(const float curve[4]) {
    for (int i = 0; i < 4; i++)
        if (!fraction(curve[i]))
            return false;
    return true;
}

// Accepts exactly four numbers and fills values only once all have been read. It sets no range,
// and strtof also reads "inf" and "nan", so callers check the result with desktop_area_valid or
// desktop_curve_valid.
bool parse_four_numbers(const char* text, float values[4]) {
    float parsed[4];
    const char* at = text;
    for (float& value : parsed) {
        while (isspace(static_cast<unsigned char>(*at)))
            at++;
        char* end = nullptr;
        value = strtof(at, &end);
        // Nothing was read here, as at the fourth turn for "0 0 1".
        if (end == at)
            return false;
        at = end;
    }
    // Trailing white space is fine, but anything after it, a fifth number included, refuses the
    // text.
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
        // Each try overwrites number, so it holds the shortest good form at the break. 0.1 stops
        // at the first try and comes out as "0.1", since %g drops trailing zeros.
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
