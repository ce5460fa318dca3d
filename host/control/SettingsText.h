// The host's one reader of settings text, wherever it comes from: the user's
// Tablet_Settings, a --settings file, a recording's setting lines. Each value is taken
// whole (a number and nothing after it but blanks or a trailing "# comment"), with the
// ranges the add-on gives them; a refusal names the line. ctl save finds the lines it
// owns with the same reading of a line.
#pragma once

#include <SupportDefs.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DesktopSettings.h"
#include "Settings.h"

namespace host {

// The settings the add-on would read, and the desktop's beside them.
struct TabletSettingValues {
    std::string port;
    int32 snooze = 0;
    float threshold = 0;
    int32 button1 = 0;
    int32 button2 = 0;
    int32 button4 = 0;
    bool wakeOnReport = false;    // wake = report
    DesktopSettings desktop;      // the host's alone: the add-on is never given them
    std::set<std::string> named;  // the keys a line set (after its refusals)
};

// Every value at its default; defaultWake stands where no line names wake.
TabletSettingValues default_setting_values(WakeMode defaultWake = kDefaultWake);

// What one line of settings text is.
struct SettingsLine {
    enum class Kind {
        kNothing,  // blank, or a comment
        kSetting,  // a known key and '=': the value lies at [valueStart, valueEnd)
        kUnknown,  // a key the reader does not know
        kStrange,  // no key, or no '=' after it: the reader passes it over
    };
    Kind kind = Kind::kNothing;
    std::string key;
    size_t valueStart = 0;
    size_t valueEnd = 0;  // where the trailing blanks and "# comment" begin
};
SettingsLine read_settings_line(const std::string& line);

// Takes value (as a line holds it, blanks around it allowed) into *values for key;
// false, *values as it was, with *why saying what the key takes.
bool read_setting_value(const std::string& key, const std::string& value,
                        TabletSettingValues* values, std::string* why);

struct SettingsReport {
    std::vector<std::string> problems;     // "line N: ...", one for each refused line
    std::vector<std::string> problemKeys;  // the key of each, empty for a strange line
    std::vector<size_t> unknown;           // the numbers of lines that name no setting
};
// Reads text line by line over *values: a later line for a key overrides an earlier
// one, a refused value gives the key's default.
SettingsReport read_settings_text(const std::string& text, TabletSettingValues* values);

// Why a port name cannot be given to the add-on, or empty when it can: it is one
// word of the settings file, so no blanks or control characters, and at most as
// long as the tablet's copy of it.
std::string check_port_name(const std::string& port);

// Where a running setting's value came from, as the host's answer to 'tblA' says it
// (a field "origin:KEY" for each setting).
inline constexpr char kOriginDefault[] = "default";
inline constexpr char kOriginFile[] = "file";
inline constexpr char kOriginCtl[] = "ctl";
inline constexpr char kOriginCommandLine[] = "command line";  // this run's alone
inline constexpr char kOriginRecording[] = "recording";       // a replay's, this run's alone
// Whether `ctl save --all` may write a value of that origin: never one of this run's alone.
bool origin_is_lasting(const std::string& origin);

// The setting a '_set' request changes, by its key; null for none.
const char* setting_key_of_request(uint32 what);

// The add-on's settings as Tablet_Settings keys and values, the port left out, in the
// order a settings file and a recording's header list them.
std::vector<std::pair<std::string, std::string>> setting_lines(const TabletSettingValues& values);
// What a recording carries of the settings: the add-on's (setting_lines) and the
// desktop's, each desktop key with '_' for its blanks ("pressure_curve"), as a
// recording's keys are single words.
std::vector<std::pair<std::string, std::string>> recording_setting_lines(
    const TabletSettingValues& values);
// The settings key of a recording's key: a desktop key's blanks back in place.
std::string settings_key_of(const std::string& recordingKey);

}  // namespace host
