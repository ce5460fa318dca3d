/*
 * Turns settings text into a TabletSettingValues, and such values back into key and value pairs.
 * read_settings_text goes line by line: read_settings_line sorts the line and marks where its
 * value lies, then read_setting_value checks that value and stores it. The caller's struct should
 * hold defaults beforehand, since a key without a line keeps what it had, snooze excepted. The
 * struct's named set ties the steps together: it records which keys were taken, and after the last
 * line it decides whether snooze follows the wake mode.
 */
#include "SettingsText.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "ControlProtocol.h"
#include "SettingsFile.h"
#include "Tablet.h"

namespace host {

namespace {

constexpr int32 kMaxButtons = 15;  // the four pointer-button bits

// Carriage return counts as a blank, so a line ending in \r\n loses its \r with the trailing
// blanks once getline has taken the \n.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The value without the blanks around it.
std::string trimmed(const std::string& value) {
    size_t start = 0, end = value.size();
    while (start < end && blank(value[start]))
        start++;
    while (end > start && blank(value[end - 1]))
        end--;
    return value.substr(start, end - start);
}

// A whole decimal integer within [min, max].
bool whole_number(const std::string& text, int64 min, int64 max, int64* value) {
    // strtoll would skip leading blanks by itself; asking for a digit or a sign first refuses
    // them.
    if (text.empty() ||
        !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+'))
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error must be
    // wiped first. Without the errno test a snooze too big for 64 bits would come back as the
    // largest value and pass as in range.
    errno = 0;
    long long parsed = strtoll(text.c_str(), &end, 10);
    // The end test refuses a number with something after it: for "12ms" parsing stops at index 2
    // of 4.
    if (errno != 0 || end != text.c_str() + text.size() || parsed < min || parsed > max)
        return false;
    *value = parsed;
    return true;
}

// Points into *values, or is null for a key that is no button. The refusal path in
// read_settings_text calls it on two structs to copy a default across.
int32* button_of(const std::string& key, TabletSettingValues* values) {
    if (key == "button1")
        return &values->button1;
    if (key == "button2")
        return &values->button2;
    if (key == "button4")
        return &values->button4;
    return nullptr;
}

bool is_device_key(const std::string& key) {
    for (const ControlSetting& setting : kControlSettings)
        if (key == setting.key)
            return true;
    return false;
}

}  // namespace

TabletSettingValues default_setting_values(WakeMode defaultWake) {
    TabletSettingValues values;
    values.port = kDefaultPort;
    values.wakeOnReport = defaultWake == WakeMode::kReport;
    // The pause between passes depends on what wakes them, so wakeOnReport must be set first.
    values.snooze = values.wakeOnReport ? kDefaultReportSnooze : kDefaultSnooze;
    values.threshold = kDefaultThreshold;
    values.button1 = kDefaultButton1;
    values.button2 = kDefaultButton2;
    values.button4 = kDefaultButton4;
    return values;
}

SettingsLine read_settings_line(const std::string& line) {
    SettingsLine read;
    size_t start = 0;
    while (start < line.size() && blank(line[start]))
        start++;
    if (start == line.size() || line[start] == '#')
        return read;
    size_t keyEnd = start;
    while (keyEnd < line.size() &&
           (isalnum(static_cast<unsigned char>(line[keyEnd])) || line[keyEnd] == '_'))
        keyEnd++;
    // A line such as "= 5" has no key characters at all; a run of more than 31 is not taken as a
    // key either. read.key is still empty here.
    if (keyEnd == start || keyEnd - start > 31) {
        read.kind = SettingsLine::Kind::kStrange;
        return read;
    }
    read.key = line.substr(start, keyEnd - start);
    size_t length = 0;
    // Desktop keys may hold blanks, where the scan above stops, so they are matched against the
    // line itself. length is how much of the line the key takes, and the search for '=' must start
    // after it.
    if (const DesktopSettingRow* row = match_desktop_key(line.c_str() + start, &length)) {
        read.key = row->key;
        keyEnd = start + length;
    } else if (!is_device_key(read.key)) {
        // Settled before '=' is looked for, so an unknown key without one is unknown, not strange.
        read.kind = SettingsLine::Kind::kUnknown;
        return read;
    }
    // As the add-on reads it: the value follows the first '=' after the key.
    size_t equals = line.find('=', keyEnd);
    if (equals == std::string::npos) {
        read.kind = SettingsLine::Kind::kStrange;
        return read;
    }
    read.kind = SettingsLine::Kind::kSetting;
    read.valueStart = equals + 1;
    // A '#' after a blank begins a comment; the blanks before it are the comment's.
    size_t end = line.size();
    // For "snooze = 500 # fast" the value starts at 8 and the '#' at 13 follows a blank, so end is
    // 13, then 12 once that blank is dropped: [8, 12) is " 500". The leading blank is left to
    // read_setting_value. In "port = a#b" the '#' follows a letter and belongs to the value.
    for (size_t i = read.valueStart; i < line.size(); i++)
        if (line[i] == '#' && i > read.valueStart && blank(line[i - 1])) {
            end = i;
            break;
        }
    while (end > read.valueStart && blank(line[end - 1]))
        end--;
    read.valueEnd = end;
    return read;
}

bool read_setting_value(const std::string& key, const std::string& value,
                        TabletSettingValues* values, std::string* why) {
    std::string text = trimmed(value);
    int64 number = 0;
    if (key == "port") {
        std::string problem = check_port_name(text);
        if (!problem.empty()) {
            *why = problem;
            return false;
        }
        values->port = text;
    } else if (key == "snooze") {
        // Short of 64-bit overflow no snooze is refused for being large; what is stored is the
        // result of snooze_within_range.
        if (!whole_number(text, 0, INT64_MAX, &number)) {
            *why = "a snooze is a whole number of microseconds, not negative";
            return false;
        }
        values->snooze = snooze_within_range(number);
    } else if (key == "threshold") {
        char* end = nullptr;
        errno = 0;
        // For empty text end stays null; the empty test below comes first, so end is compared only
        // after strtof has set it. strtof also takes "nan" and "inf", which the finite test
        // refuses. There is no lower limit: "-1" is taken.
        float threshold = text.empty() ? NAN : strtof(text.c_str(), &end);
        if (text.empty() || errno != 0 || end != text.c_str() + text.size() ||
            !std::isfinite(threshold) || threshold > kMaxThreshold) {
            *why = "a threshold is a finite number up to 1.0";
            return false;
        }
        values->threshold = threshold;
    } else if (int32* button = button_of(key, values)) {
        if (!whole_number(text, 0, kMaxButtons, &number)) {
            *why = "a button's pointer buttons are a whole number from 0 to 15";
            return false;
        }
        *button = static_cast<int32>(number);
    } else if (key == "wake") {
        if (text != "poll" && text != "report") {
            *why = "wake is poll or report";
            return false;
        }
        values->wakeOnReport = text == "report";
    } else if (const DesktopSettingRow* row = find_desktop_row_by_key(key)) {
        // A NUL would end the row's reading early: the value is the whole text.
        if (text.find('\0') != std::string::npos || !row->parse(text.c_str(), &values->desktop)) {
            *why = row->range;
            return false;
        }
    } else {
        *why = "no setting is called \"" + key + "\"";
        return false;
    }
    return true;
}

SettingsReport read_settings_text(const std::string& text, TabletSettingValues* values) {
    SettingsReport report;
    TabletSettingValues defaults = default_setting_values();
    std::istringstream in(text);
    std::string line;
    for (size_t number = 1; std::getline(in, line); number++) {
        SettingsLine read = read_settings_line(line);
        std::string where = "line " + std::to_string(number) + ": ";
        if (read.kind == SettingsLine::Kind::kUnknown) {
            report.unknown.push_back(number);
        } else if (read.kind == SettingsLine::Kind::kStrange) {
            report.problems.push_back(where + "no key and '=' in \"" + line + "\"");
            // An empty key keeps problemKeys in step with problems, index for index.
            report.problemKeys.emplace_back();
        } else if (read.kind == SettingsLine::Kind::kSetting) {
            std::string value = line.substr(read.valueStart, read.valueEnd - read.valueStart);
            std::string why;
            if (read_setting_value(read.key, value, values, &why)) {
                values->named.insert(read.key);
                continue;
            }
            report.problems.push_back(where + read.key + " \"" + trimmed(value) + "\": " + why);
            report.problemKeys.push_back(read.key);
            // Refused, the setting is its default, as the add-on has it.
            if (const DesktopSettingRow* row = find_desktop_row_by_key(read.key))
                row->parse(row->format(DesktopSettings()).c_str(), &values->desktop);
            else if (read.key == "port")
                values->port = defaults.port;
            else if (read.key == "threshold")
                values->threshold = defaults.threshold;
            else if (int32* button = button_of(read.key, values))
                *button = *button_of(read.key, &defaults);
            else if (read.key == "wake")
                values->wakeOnReport = false;  // a refused wake gives poll, as ever
            // Undoes an earlier good line too: "snooze = 500" followed by "snooze = abc" leaves
            // snooze unnamed. Snooze needs no branch above, as the steps after the loop give it
            // the default for the wake mode.
            values->named.erase(read.key);
        }
    }
    // Woken by reports, the pause is the floor between passes: the poll default would
    // keep a fast tablet's reports waiting for it.
    if (values->wakeOnReport && values->named.count("snooze") == 0)
        values->snooze = kDefaultReportSnooze;
    // Decided after the last line because wake may come later in the text than snooze, or be
    // refused. With no snooze line the caller's snooze is replaced, unless named already holds the
    // key from an earlier read into the same struct.
    if (!values->wakeOnReport && values->named.count("snooze") == 0)
        values->snooze = kDefaultSnooze;
    return report;
}

// An origin matching none of the three, an empty one included, counts as not lasting.
bool origin_is_lasting(const std::string& origin) {
    return origin == kOriginDefault || origin == kOriginFile || origin == kOriginCtl;
}

// The switch answers for the add-on's requests, the port under two codes; another code is looked
// up among the desktop rows.
const char* setting_key_of_request(uint32 what) {
    switch (what) {
        case CONTROL_BUTTON1:
            return "button1";
        case CONTROL_BUTTON2:
            return "button2";
        case CONTROL_BUTTON4:
            return "button4";
        case CONTROL_SNOOZE:
            return "snooze";
        case CONTROL_THRESHOLD:
            return "threshold";
        case CONTROL_SERIAL_PORT:
        case CONTROL_USB_PORT:
            return "port";
        default:
            break;
    }
    const DesktopSettingRow* row = find_desktop_row_by_what(what);
    return row != nullptr ? row->key : nullptr;
}

std::string check_port_name(const std::string& port) {
    if (port.empty())
        return "the port name is empty";
    if (port.size() > Tablet::kMaxPortName)
        return "the port name is longer than " + std::to_string(Tablet::kMaxPortName) +
               " characters";
    for (char raw : port) {
        // isspace and iscntrl are undefined for negative values other than EOF, and a plain char
        // holding a byte of 128 or more can be negative.
        auto c = static_cast<unsigned char>(raw);
        if (isspace(c) || iscntrl(c))
            return "the port name holds a blank or a control character";
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> recording_setting_lines(
    const TabletSettingValues& values) {
    std::vector<std::pair<std::string, std::string>> lines = setting_lines(values);
    for (const DesktopSettingRow& row : desktop_setting_rows()) {
        std::string key = row.key;
        std::replace(key.begin(), key.end(), ' ', '_');
        lines.emplace_back(key, row.format(values.desktop));
    }
    return lines;
}

// The key changes only when its form with blanks names a desktop row; a key with '_' that matches
// no row comes back as it was.
std::string settings_key_of(const std::string& recordingKey) {
    std::string key = recordingKey;
    std::replace(key.begin(), key.end(), '_', ' ');
    return find_desktop_row_by_key(key) != nullptr ? key : recordingKey;
}

std::vector<std::pair<std::string, std::string>> setting_lines(const TabletSettingValues& values) {
    // The wake words are the two read_setting_value accepts. std::to_string would not do for the
    // threshold: with its six decimals 0.0000001 would become "0.000000".
    return {{"wake", values.wakeOnReport ? "report" : "poll"},
            {"snooze", std::to_string(values.snooze)},
            {"threshold", shortest_float_text(values.threshold)},
            {"button1", std::to_string(values.button1)},
            {"button2", std::to_string(values.button2)},
            {"button4", std::to_string(values.button4)}};
}

}  // namespace host
