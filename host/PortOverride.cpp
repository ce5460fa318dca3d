/*
 * Prepares the settings file the add-on reads for one run. The user's values are read over
 * built-in defaults, the requested port replaces theirs, and the result is written to a private
 * directory that XDG_CONFIG_HOME then points at. Both forms of Apply check the port name first,
 * and the shorter one reads the user's settings and hands them to the longer. The redirection
 * lasts as long as fConfigHome, so a PortOverride has to outlive the run that depends on it.
 */
#include "PortOverride.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include <cctype>
#include <cstdio>

#include "Settings.h"
#include "Tablet.h"

namespace host {

// Each value gets its default before the reader is handed a pointer to it, so one the reader
// leaves alone is still defined.
TabletSettingValues read_settings(WakeMode defaultWake) {
    char port[256];
    snprintf(port, sizeof(port), "%s", kDefaultPort);
    TabletSettingValues values;
    values.snooze = kDefaultSnooze;
    values.threshold = kDefaultThreshold;
    values.button1 = kDefaultButton1;
    values.button2 = kDefaultButton2;
    values.button4 = kDefaultButton4;
    WakeMode wake = defaultWake;
    read_tablet_settings(TabletSettings{port, &values.snooze, &values.threshold, &values.button1,
                                        &values.button2, &values.button4, &wake});
    values.port = port;
    values.wakeOnReport = wake == WakeMode::kReport;
    return values;
}

// Takes a negated errno: -EACCES gives the system's text plus the advice on groups. B_BAD_VALUE is
// tested first so that it gets its own wording rather than strerror's.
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

// Returns the reason for a refusal, or an empty string when the name will do. Blanks and control
// characters are refused because the name goes unquoted into a "port = " line, where a newline
// would begin another setting.
std::string check_port_name(const std::string& port) {
    if (port.empty())
        return "the port name is empty";
    if (port.size() > Tablet::kMaxPortName)
        return "the port name is longer than " + std::to_string(Tablet::kMaxPortName) +
               " characters";
    for (char raw : port) {
        // isspace and iscntrl are undefined for negative values, which a plain char can hold for
        // bytes from 0x80 up.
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
    // Replaces whatever port the given settings carried; the other values go through unchanged.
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
    // %.9g gives a float back unchanged when it is read again.
    fprintf(file,
            "# This run's settings: the user's, with the port given on the command line.\n"
            "port = %s\nsnooze = %d\nthreshold = %.9g\nbutton1 = %d\nbutton2 = %d\n"
            "button4 = %d\nwake = %s\n",
            fSettings.port.c_str(), static_cast<int>(fSettings.snooze),
            static_cast<double>(fSettings.threshold), static_cast<int>(fSettings.button1),
            static_cast<int>(fSettings.button2), static_cast<int>(fSettings.button4),
            fSettings.wakeOnReport ? "report" : "poll");
    // The text is buffered, so a full disk may show only when the close flushes it.
    if (fclose(file) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    // The environment changes last, so a failure above returns without having redirected anything.
    fConfigHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", fDir->Path());
    return true;
}

}  // namespace host
