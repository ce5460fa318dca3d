// Writing "Tablet_Settings" from the running device's settings (`quorvane ctl save`),
// where the device reads it: the user settings directory, else /tmp.
#pragma once

#include <functional>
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

// The file's text with the line that sets each key (the last the reader takes for it)
// given the new value, its "key =" and any trailing "# comment" as they were; keys the
// text lacks are appended. Every other line stays byte for byte: comments, blanks,
// other keys, lines the reader passes over, earlier lines of the same key.
std::string merge_settings(const std::string& text, const SettingLines& values);

enum class SaveResult {
    kSaved,      // the new text is in place
    kUnchanged,  // the file held the values already: it was not touched
};

// Writes the settings: the whole new text into a file beside the old one, then renamed
// over it, so a crash leaves the old file or the new one. Through a symbolic link the
// file it names is replaced and the link stays; a dangling link, a file of several
// names (hard links) and anything but a regular file are refused. The old file's
// owner, group and mode are kept (a new one is 0600). A file that changes while the
// save runs (its size, times, node or text, checked before the rename) is read again
// and merged anew; a second change refuses the save, the file as the other writer left
// it. *path is the file written (or refused). fallbackDirectory stands in for /tmp, for
// tests; beforeCheck, when given, runs just before each check for a change (tests).
status_t save_tablet_settings(const SettingLines& values, std::string* path, std::string* error,
                              const char* fallbackDirectory = "/tmp", SaveResult* result = nullptr,
                              const std::function<void(int attempt)>& beforeCheck = nullptr);
