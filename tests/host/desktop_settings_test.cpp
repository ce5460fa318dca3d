// The settings quorvane run gives the add-on: woken by reports unless the file says poll.
#include <gtest/gtest.h>

#include <cstring>

#include "base/ScopedEnv.h"
#include "cli/RunDesktop.h"
#include "test_support.h"

namespace {

// Puts a Tablet_Settings file in a private directory, points XDG_CONFIG_HOME at it, and checks
// what desktop_settings makes of it, beside the plain read_settings result. The variable and the
// file must both be in place before either call.
struct Case {
    const char* what;
    const char* file;  // Tablet_Settings, or null for none
    bool report;
    // Without a snooze line the expected value follows the wake mode: 1000 when woken by reports,
    // 10000 when polling.
    int32 snooze;
};

TEST(DesktopSettingsTest, RunIsWokenByReportsUnlessTheFileSaysPoll) {
    const Case cases[] = {
        {"no settings file", nullptr, true, 1000},
        {"a file without a wake line", "port = /dev/ttyS0\n", true, 1000},
        {"its own snooze stays", "snooze = 20000\n", true, 20000},
        {"wake = poll", "wake = poll\n", false, 10000},
        {"wake = report", "wake = report\nsnooze = 5000\n", true, 5000},
        {"a refused value gives poll, as it says", "wake = sometimes\n", false, 10000},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps one row's file from being read by the next, which
        // the row with no file depends on.
        platform::PrivateDir dir{"test"};
        host::ScopedEnv home("XDG_CONFIG_HOME", dir.Path());
        if (c.file != nullptr)
            test_support::write_file(dir / "Tablet_Settings", c.file);
        test_support::StderrCapture err;
        host::TabletSettingValues run = host::desktop_settings("");
        EXPECT_EQ(run.wakeOnReport, c.report) << c.what;
        EXPECT_EQ(run.snooze, c.snooze) << c.what;
        // events, demo and record keep the add-on's own default.
        bool fileSaysReport = c.file != nullptr && strstr(c.file, "wake = report") != nullptr;
        // Only the "wake = report" row expects true here; with no wake line desktop_settings gives
        // true and read_settings false.
        EXPECT_EQ(host::read_settings().wakeOnReport, fileSaysReport) << c.what;
    }
}

TEST(DesktopSettingsTest, APortGivenTakesThePlaceOfTheFilesOnly) {
    platform::PrivateDir dir{"test"};
    host::ScopedEnv home("XDG_CONFIG_HOME", dir.Path());
    test_support::write_file(dir / "Tablet_Settings", "port = /dev/ttyS0\nbutton2 = 8\n");
    host::TabletSettingValues run = host::desktop_settings("/dev/ttyUSB3");
    EXPECT_EQ(run.port, "/dev/ttyUSB3");
    // The file's other settings survive when its port is replaced.
    EXPECT_EQ(run.button2, 8);
    EXPECT_EQ(host::desktop_settings("").port, "/dev/ttyS0");
}

}  // namespace
