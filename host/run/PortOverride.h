// One run's port in place of the settings file's (events --port PATH, --usb).
//
// The add-on reads "Tablet_Settings" itself, through find_directory, once, as it is
// constructed. So the host reads the settings first, exactly as the add-on would,
// writes them again with the port replaced into a directory of its own, and points
// XDG_CONFIG_HOME there for the run. The add-on then finds every other key as the
// user wrote it, and never opens the configured port.
#pragma once

#include <SupportDefs.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <platform/PrivateDir.h>

#include "Settings.h"
#include "base/ScopedEnv.h"

namespace host {

// The settings the add-on would read now.
struct TabletSettingValues {
    std::string port;
    int32 snooze = 0;
    float threshold = 0;
    int32 button1 = 0;
    int32 button2 = 0;
    int32 button4 = 0;
    bool wakeOnReport = false;  // wake = report
    DesktopSettings desktop;    // the host's alone: the add-on is never given them
};
// Complaints about the file go to standard error, as the add-on's would. defaultWake
// stands where the file has no wake line (a refused value gives poll, as ever).
TabletSettingValues read_settings(WakeMode defaultWake = kDefaultWake);
// The settings as Tablet_Settings keys and values, the port left out, in the order a
// settings file and a recording's header list them.
std::vector<std::pair<std::string, std::string>> setting_lines(const TabletSettingValues& values);
// The defaults, then lines of key and value read as the add-on reads the file
// (complaints to standard error as its are).
TabletSettingValues settings_from_lines(
    const std::vector<std::pair<std::string, std::string>>& lines);
// The settings file at path, read as the add-on reads its own; false with a reason
// when it cannot be read or is no regular file.
bool read_settings_file(const std::string& path, TabletSettingValues* values, std::string* error);
// Only the desktop's lines, with their complaints: the add-on complains of the rest.
DesktopSettings read_desktop_settings();

// Why a port name cannot be given to the add-on, or empty when it can: it is one
// word of the settings file, so no blanks or control characters, and at most as
// long as the tablet's copy of it.
std::string check_port_name(const std::string& port);

// Why a port did not open, from BSerialPort::Open's result, with what to do about it
// where the user can do something (access to a line is given by its group).
std::string describe_open_failure(status_t result);

// True for the name that selects the USB tablet ("usb" in any letter case).
bool is_usb_port(const std::string& port);

class PortOverride {
public:
    PortOverride() = default;
    PortOverride(const PortOverride&) = delete;
    PortOverride& operator=(const PortOverride&) = delete;

    // Makes the add-on, constructed after this, use port; false with a reason.
    bool Apply(const std::string& port, std::string* error);
    // The same with the settings read already.
    bool Apply(const std::string& port, const TabletSettingValues& settings, std::string* error);
    // The settings the add-on is given.
    const TabletSettingValues& Settings() const { return fSettings; }

private:
    TabletSettingValues fSettings;
    // Declared in this order so that the variable is put back before the directory goes.
    std::unique_ptr<platform::PrivateDir> fDir;
    std::unique_ptr<ScopedEnv> fConfigHome;
};

}  // namespace host
