// Writing "Tablet_Settings" from the running device's settings (`quorvane ctl save`),
// where the device reads it: the user settings directory, else /tmp.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <Message.h>
#include <SupportDefs.h>

enum class SettingText {
    kFits,        // *value is what the file would hold
    kMissing,     // the answer lacks the setting
    kUnreadable,  // *value is the setting, but reading the file would not give it back
                  // (a port with blanks, a button above 15, ...)
};
// A setting's value as a Tablet_Settings line holds it, taken from a 'tblA' answer;
// *why says in words what is wrong when it does not fit.
SettingText format_setting(const BMessage& settings, const char* key, std::string* value,
                           std::string* why);

// A float in the fewest digits that read back as the same float.
std::string shortest_float_text(float value);

using SettingLines = std::vector<std::pair<std::string, std::string>>;  // key, value

// The file's text with each key's first line made "key = value" and its later lines
// (which would override it) left out; keys the text lacks are appended. Comments,
// blank lines and lines of other keys stay as they were.
std::string merge_settings(const std::string& text, const SettingLines& values);

// Writes the settings: the whole new text into a file beside the old one, then renamed
// over it, so a crash leaves the old file or the new one. A path that is there but is
// no regular file (after symbolic links) is refused, as reading refuses it. *path is
// the file written (or refused). fallbackDirectory stands in for /tmp, for tests.
status_t save_tablet_settings(const SettingLines& values, std::string* path, std::string* error,
                              const char* fallbackDirectory = "/tmp");
