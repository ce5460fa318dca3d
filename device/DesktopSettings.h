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
//   eraser pressure curve = X1 Y1 X2 Y2|tip
//                                    the eraser end's own curve; tip: the tip's
//   output = X0 Y0 X1 Y1|monitor NAME
//                                    the part of the desktop the tablet maps to, in
//                                    fractions of the desktop, or a monitor the kernel
//                                    names (host/desktop/Monitors.h)
//   keep aspect = yes|no             trim the area to the output's shape
//   output size = W H                the output's size in pixels, for keep aspect (0 0:
//                                    the named monitor's, else none known)
//   button1|button2|button4 shortcut = KEYS|none
//                                    keys that the tablet button sends on a virtual
//                                    keyboard in place of its pointer button (ctrl+z)
//   mode = absolute|relative         the pen places the pointer, or moves it as a mouse
//   relative speed = F               how far a millimetre of pen moves it in relative mode
//
// Each is one row of desktop_setting_rows() (DesktopSettings.cpp), which the settings
// reader, ctl (its command, get and save), the host's control requests and help read.
// A new desktop setting is:
//   1. its field in DesktopSettings below, with its default as the initializer, and in
//      operator== (DesktopSettings.cpp);
//   2. its row, and the parser and formatter it names, in DesktopSettings.cpp;
//   3. its logic where the messages leave for the desktop: host/desktop/DesktopMapping;
//   4. its ctl word in dist/bash-completion/quorvane and its line in dist/man/quorvane.1
//      and HACKING.md's settings table (a test holds these to the rows).
#pragma once

#include <SupportDefs.h>

#include <string>
#include <vector>

// The tablet buttons a shortcut can stand in for, in the order of their rows.
constexpr int kShortcutButtons = 3;
constexpr int32 kShortcutButtonBits[kShortcutButtons] = {1, 2, 4};

struct DesktopSettings {
    float area[4] = {0, 0, 1, 1};   // x0 y0 x1 y1
    int32 rotation = 0;             // degrees clockwise
    float curve[4] = {0, 0, 1, 1};  // x1 y1 x2 y2: these make the curve a straight line
    bool eraserCurveOwn = false;    // false: the eraser takes `curve`
    float eraserCurve[4] = {0, 0, 1, 1};
    float output[4] = {0, 0, 1, 1};  // x0 y0 x1 y1 of the desktop
    std::string outputMonitor;       // "": `output` as it stands; else the monitor's part
    bool keepAspect = false;
    int32 outputSize[2] = {0, 0};  // pixels; 0 0: not given
    // The keys each of kShortcutButtonBits sends, as written ("ctrl+z"); "": its button.
    std::string shortcut[kShortcutButtons];
    bool relative = false;  // mode = relative
    float relativeSpeed = 1;

    bool operator==(const DesktopSettings& other) const;
};

// The host's control requests for the desktop's settings, beside the device's own
// codes: '_set' with the row's what and its value in "value" (see the row's
// valueType and the words of its argument).
enum : uint32 {
    CONTROL_DESKTOP_AREA = 'dsAr',      // "value" float x4: x0 y0 x1 y1
    CONTROL_DESKTOP_ROTATION = 'dsRo',  // "value" int32: 0, 90, 180 or 270
    CONTROL_PRESSURE_CURVE = 'dsPc',    // "value" float x4: x1 y1 x2 y2
    CONTROL_ERASER_CURVE = 'dsEc',      // "value" string: x1 y1 x2 y2, or tip
    CONTROL_DESKTOP_OUTPUT = 'dsOu',    // "value" string: x0 y0 x1 y1, or monitor NAME
    CONTROL_KEEP_ASPECT = 'dsKa',       // "value" string: yes or no
    CONTROL_OUTPUT_SIZE = 'dsOs',       // "value" int32 x2: width height
    CONTROL_BUTTON1_SHORTCUT = 'dsS1',  // "value" string: the keys, or none
    CONTROL_BUTTON2_SHORTCUT = 'dsS2',
    CONTROL_BUTTON4_SHORTCUT = 'dsS4',
    CONTROL_PEN_MODE = 'dsMo',        // "value" string: absolute or relative
    CONTROL_RELATIVE_SPEED = 'dsRs',  // "value" float
};

// One desktop setting, all that is said of it anywhere.
struct DesktopSettingRow {
    const char* key;      // its Tablet_Settings line name, and its field in 'tblA'
    const char* word;     // ctl's command and `ctl get`'s name for it (no blanks)
    uint32 what;          // its '_set' request
    type_code valueType;  // of each "value" in the request: float, int32 or string
    // What ctl takes, one word for each "value" ("X0 Y0 X1 Y1"); a string setting takes
    // its whole text, however many words, in one "value".
    const char* argument;
    const char* description;  // a line of help
    const char* range;        // what a refusal says is taken
    // Reads the value as a line holds it (the text after '=', blanks around it
    // allowed) into *settings: false, and *settings as it was, when it is no value of
    // the setting or out of its range.
    bool (*parse)(const char* text, DesktopSettings* settings);
    // The value in *settings as a line holds it, which parse reads back unchanged.
    std::string (*format)(const DesktopSettings& settings);
};

const std::vector<DesktopSettingRow>& desktop_setting_rows();
// The row of a Tablet_Settings key, a ctl word or a request's what; null for none.
const DesktopSettingRow* find_desktop_row_by_key(const std::string& key);
const DesktopSettingRow* find_desktop_row_by_word(const std::string& word);
const DesktopSettingRow* find_desktop_row_by_what(uint32 what);
// The row whose key begins the line at start (its words apart by any blanks, then a
// blank, '=' or the line's end), with *length the key's extent in the line; null for
// none.
const DesktopSettingRow* match_desktop_key(const char* start, size_t* length);
// The number of "value"s a request of the row carries: the words of its argument, or
// one for a string setting.
int32 desktop_value_count(const DesktopSettingRow& row);

// A shortcut's key names are the kernel's, which only the host reads (with libevdev):
// it names its check here before it reads any settings. The check says whether the
// text is keys it can send; until one is named, every shortcut but none is refused.
using ShortcutCheck = bool (*)(const char* text);
void set_shortcut_check(ShortcutCheck check);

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
