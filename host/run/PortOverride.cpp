/*
 * Reads a user's tablet settings from the settings file, a given path or a recording's lines, and
 * gives one run a private copy of them with another port. Each reader starts from the default
 * values and lays the parsed lines over them, so a key that is not given keeps its default.
 * Applying a port checks its name, takes the settings, writes them to a fresh directory and then
 * points XDG_CONFIG_HOME there. The order matters: the user's own file must be read before the
 * variable changes, because the lookup of the settings directory depends on it.
 */
#include "PortOverride.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include <cctype>
#include <cstdio>

#include <FindDirectory.h>
#include <Path.h>
#include <platform/PrivateFile.h>

#include "Settings.h"
#include "Tablet.h"
#include "control/SettingsFile.h"

namespace host {

namespace {

const char kSettingsName[] = "Tablet_Settings";

// Takes over the open file and closes it. A file of 5000 bytes arrives as 4096 and then 904, and
// the next read returns 0 and ends the loop.
std::string whole_file(FILE* file) {
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

// The text of the settings file where the add-on looks for it (find_directory, else a
// private file in /tmp); false, and nothing said, when there is none to read.
bool user_settings_text(std::string* text, std::string* path) {
    BPath directory;
    bool fallback = find_directory(B_USER_SETTINGS_DIRECTORY, &directory, false) != B_OK;
    if (fallback)
        directory.SetTo("/tmp");
    if (directory.Append(kSettingsName) != B_OK)
        return false;
    *path = directory.Path();
    const char* why = nullptr;
    // Every user can write to /tmp, so the fallback goes through the stricter private open, while
    // the settings directory only needs a regular file. *path is set by now even if the open
    // fails; *text is not touched.
    FILE* file = fallback ? platform::open_private_file(path->c_str(), &why)
                          : platform::open_regular_file(path->c_str(), &why);
    if (file == nullptr)
        return false;
    *text = whole_file(file);
    return true;
}

}  // namespace

TabletSettingValues read_settings(WakeMode defaultWake, std::ostream* err) {
    TabletSettingValues values = default_setting_values(defaultWake);
    std::string text, path;
    if (!user_settings_text(&text, &path))
        return values;
    SettingsReport report = read_settings_text(text, &values);
    if (err != nullptr)
        for (const std::string& problem : report.problems)
            *err << "quorvane: " << path << " " << problem << "\n";
    return values;
}

// Stops at the first refused line, with *values holding the defaults and the lines accepted before
// it. The reason quotes the recorded name rather than the key it maps to.
bool settings_from_lines(const std::vector<std::pair<std::string, std::string>>& lines,
                         TabletSettingValues* values, std::string* why) {
    *values = default_setting_values();
    for (const auto& [recorded, value] : lines) {
        std::string problem, key = settings_key_of(recorded);
        if (!read_setting_value(key, value, values, &problem)) {
            *why = "setting " + recorded + " \"" + value + "\": " + problem;
            return false;
        }
        values->named.insert(key);
    }
    // Done after the loop because a snooze line may stand before or after the wake line; one given
    // explicitly is kept.
    if (values->wakeOnReport && values->named.count("snooze") == 0)
        values->snooze = kDefaultReportSnooze;
    return true;
}

// When the file cannot be opened, *values and *unknown stay as they were. After that both are
// overwritten, even if the file is then refused, so a caller must not use them on false. Only the
// first problem is reported.
bool read_settings_file(const std::string& path, TabletSettingValues* values, std::string* error,
                        std::vector<size_t>* unknown) {
    const char* why = nullptr;
    FILE* file = platform::open_regular_file(path.c_str(), &why);
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + (why != nullptr ? why : strerror(errno));
        return false;
    }
    std::string text = whole_file(file);
    *values = default_setting_values();
    SettingsReport report = read_settings_text(text, values);
    *unknown = report.unknown;
    if (!report.problems.empty()) {
        *error = path + " " + report.problems.front() + ": nothing played";
        return false;
    }
    if (values->named.empty()) {
        *error = path + " names no setting, so it is no Tablet_Settings: nothing played";
        return false;
    }
    return true;
}

std::string describe_open_failure(status_t result) {
    if (result == B_BAD_VALUE)
        return "not a serial line";
    if (result >= 0)
        return "it opened without a descriptor";
    // Errors are negated errno values: a result of -13 gives 13, EACCES, and so the hint about the
    // group.
    if (-result == EACCES || -result == EPERM)
        return std::string(strerror(-result)) +
               ": serial lines belong to a group, usually dialout; join it (sudo usermod -aG "
               "dialout $USER) and log in again";
    return strerror(-result);
}

DesktopSettings read_desktop_settings() {
    TabletSettingValues values = default_setting_values();
    std::string text, path;
    if (!user_settings_text(&text, &path))
        return values.desktop;
    SettingsReport report = read_settings_text(text, &values);
    // problemKeys runs parallel to problems: entry i names the key that problem i is about.
    for (size_t i = 0; i < report.problems.size(); i++)
        if (find_desktop_row_by_key(report.problemKeys[i]) != nullptr)
            std::cerr << "quorvane: " << path << " " << report.problems[i] << "\n";
    return values.desktop;
}

bool is_usb_port(const std::string& port) {
    return strcasecmp(port.c_str(), "usb") == 0;
}

// The name is checked first, so a bad port fails before the settings are read and their problems
// printed.
bool PortOverride::Apply(const std::string& port, std::string* error) {
    std::string why = check_port_name(port);
    if (!why.empty()) {
        *error = why + ": " + port;
        return false;
    }
    return Apply(port, read_settings(), error);
}

bool PortOverride::Apply(const std::string& port, const TabletSettingValues& settings,
                         std::string* error) {
    std::string why = check_port_name(port);
    if (!why.empty()) {
        *error = why + ": " + port;
        return false;
    }
    fSettings = settings;
    fSettings.port = port;

    fDir = std::make_unique<platform::PrivateDir>("settings");
    if (fDir->Path().empty()) {
        *error = "cannot make a private settings directory";
        return false;
    }
    std::string path = fDir->Path() + "/Tablet_Settings";
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = "cannot write " + path;
        return false;
    }
    fprintf(file,
            "# This run's settings: the user's, with the port given on the command line.\n"
            "port = %s\n",
            fSettings.port.c_str());
    for (const auto& [key, value] : setting_lines(fSettings))
        fprintf(file, "%s = %s\n", key.c_str(), value.c_str());
    // Buffered text may reach the disk only here, so a full disk can first show at the close.
    if (fclose(file) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    // Comes last, so a failure above leaves the environment unchanged.
    fConfigHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", fDir->Path());
    return true;
}

}  // namespace host
