// One run's port in place of the settings file's (events --port PATH, --usb).
//
// The add-on reads "Tablet_Settings" itself, through find_directory, once, as it is
// constructed. So the host reads the settings first, exactly as the add-on would,
// writes them again with the port replaced into a directory of its own, and points
// XDG_CONFIG_HOME there for the run. The add-on then finds every other key as the
// user wrote it, and never opens the configured port.
#pragma once

#include <SupportDefs.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <platform/PrivateDir.h>

#include "Settings.h"
#include "base/ScopedEnv.h"
#include "control/SettingsText.h"

namespace host {

// The user's Tablet_Settings, where the add-on looks for it, read by the host's reader
// (SettingsText.h); each refused line is said on err. defaultWake stands where the
// file has no wake line (a refused value gives poll, as ever). A missing file gives
// the defaults.
TabletSettingValues read_settings(WakeMode defaultWake = kDefaultWake,
                                  std::ostream* err = &std::cerr);
// The defaults, then a recording's setting lines (key and value); false, with why
// naming the setting, for a line the settings file would refuse too.
bool settings_from_lines(const std::vector<std::pair<std::string, std::string>>& lines,
                         TabletSettingValues* values, std::string* why);
// The settings file at path (--settings): false with a reason when it cannot be read,
// is no regular file, refuses a line or names no setting. *unknown: the lines that
// name no setting.
bool read_settings_file(const std::string& path, TabletSettingValues* values, std::string* error,
                        std::vector<size_t>* unknown);
// Only the desktop's lines, with their complaints: the add-on complains of the rest.
DesktopSettings read_desktop_settings();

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
