#include "PortOverride.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include <cctype>
#include <cstdio>

#include <platform/PrivateFile.h>

#include "Settings.h"
#include "Tablet.h"
#include "control/SettingsFile.h"

namespace host {

namespace {

// Reads with the device's own reader: from file when given, else from where the
// add-on looks.
TabletSettingValues read_with(FILE* file, WakeMode defaultWake) {
    char port[256];
    snprintf(port, sizeof(port), "%s", kDefaultPort);
    TabletSettingValues values;
    values.snooze = kDefaultSnooze;
    values.threshold = kDefaultThreshold;
    values.button1 = kDefaultButton1;
    values.button2 = kDefaultButton2;
    values.button4 = kDefaultButton4;
    WakeMode wake = defaultWake;
    TabletSettings targets{
        port,  &values.snooze, &values.threshold, &values.button1, &values.button2, &values.button4,
        &wake, &values.desktop};
    if (file != nullptr)
        read_tablet_settings(file, targets);
    else
        read_tablet_settings(targets);
    values.port = port;
    values.wakeOnReport = wake == WakeMode::kReport;
    return values;
}

}  // namespace

TabletSettingValues read_settings(WakeMode defaultWake) {
    return read_with(nullptr, defaultWake);
}

std::vector<std::pair<std::string, std::string>> setting_lines(const TabletSettingValues& values) {
    std::string threshold = shortest_float_text(values.threshold);
    return {{"wake", values.wakeOnReport ? "report" : "poll"},
            {"snooze", std::to_string(values.snooze)},
            {"threshold", threshold},
            {"button1", std::to_string(values.button1)},
            {"button2", std::to_string(values.button2)},
            {"button4", std::to_string(values.button4)}};
}

TabletSettingValues settings_from_lines(
    const std::vector<std::pair<std::string, std::string>>& lines) {
    std::string text;
    for (const auto& [key, value] : lines)
        text += key + " = " + value + "\n";
    FILE* file = fmemopen(text.data(), text.size(), "r");
    if (file == nullptr)
        return read_with(nullptr, kDefaultWake);
    TabletSettingValues values = read_with(file, kDefaultWake);
    fclose(file);
    return values;
}

bool read_settings_file(const std::string& path, TabletSettingValues* values, std::string* error) {
    const char* why = nullptr;
    FILE* file = platform::open_regular_file(path.c_str(), &why);
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + (why != nullptr ? why : strerror(errno));
        return false;
    }
    *values = read_with(file, kDefaultWake);
    fclose(file);
    return true;
}

std::string describe_open_failure(status_t result) {
    if (result == B_BAD_VALUE)
        return "not a serial line";
    if (result >= 0)
        return "it opened without a descriptor";
    if (-result == EACCES || -result == EPERM)
        return std::string(strerror(-result)) +
               ": serial lines belong to a group, usually dialout; join it (sudo usermod -aG "
               "dialout $USER) and log in again";
    return strerror(-result);
}

DesktopSettings read_desktop_settings() {
    TabletSettingValues ignored;
    char port[256];
    DesktopSettings desktop;
    read_tablet_settings(TabletSettings{port, &ignored.snooze, &ignored.threshold, &ignored.button1,
                                        &ignored.button2, &ignored.button4, nullptr, &desktop,
                                        true});
    return desktop;
}

std::string check_port_name(const std::string& port) {
    if (port.empty())
        return "the port name is empty";
    if (port.size() > Tablet::kMaxPortName)
        return "the port name is longer than " + std::to_string(Tablet::kMaxPortName) +
               " characters";
    for (char raw : port) {
        auto c = static_cast<unsigned char>(raw);
        if (isspace(c) || iscntrl(c))
            return "the port name holds a blank or a control character";
    }
    return "";
}

bool is_usb_port(const std::string& port) {
    return strcasecmp(port.c_str(), "usb") == 0;
}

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
    if (fclose(file) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    fConfigHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", fDir->Path());
    return true;
}

}  // namespace host
