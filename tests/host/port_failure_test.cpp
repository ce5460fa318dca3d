// What the host says when a port does not open: the reason, and for a line the user
// may not open, what gives access to it; and the settings a recording carries.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "control/SettingsText.h"
#include "run/PortOverride.h"

namespace {

TEST(PortOpenFailure, NamesTheReasonAndTheGroupThatGivesAccess) {
    struct Case {
        status_t result;
        const char* says;
    } cases[] = {
        {-EACCES, "Permission denied: serial lines belong to a group, usually dialout; join it"},
        {-EPERM, "Operation not permitted: serial lines belong to a group, usually dialout"},
        {-ENOENT, "No such file or directory"},
        {B_BAD_VALUE, "not a serial line"},
    };
    for (const Case& c : cases) {
        std::string said = host::describe_open_failure(c.result);
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    }
    EXPECT_EQ(host::describe_open_failure(-ENOENT).find("dialout"), std::string::npos);
}

// A recording carries the desktop's settings beside the add-on's, its keys one word
// each; they read back as they were, and a replay plays under them.
TEST(RecordingSettings, TheDesktopsSettingsGoRoundThroughARecording) {
    host::TabletSettingValues values = host::default_setting_values();
    values.threshold = 0.25f;
    values.desktop.rotation = 90;
    const float curve[4] = {0, 0.5f, 0.5f, 1};
    std::copy(curve, curve + 4, values.desktop.curve);
    values.desktop.keepAspect = true;
    auto lines = host::recording_setting_lines(values);
    bool sawCurve = false;
    for (const auto& [key, value] : lines) {
        EXPECT_EQ(key.find(' '), std::string::npos) << key;
        if (key == "pressure_curve") {
            sawCurve = true;
            EXPECT_EQ(value, "0 0.5 0.5 1");
        }
    }
    EXPECT_TRUE(sawCurve);
    host::TabletSettingValues back;
    std::string why;
    ASSERT_TRUE(host::settings_from_lines(lines, &back, &why)) << why;
    EXPECT_TRUE(back.desktop == values.desktop);
    EXPECT_EQ(back.threshold, 0.25f);
    EXPECT_EQ(back.named.count("pressure curve"), 1u);
    // A value out of range refuses the recording, naming its line.
    EXPECT_FALSE(host::settings_from_lines({{"rotation", "45"}}, &back, &why));
    EXPECT_NE(why.find("setting rotation \"45\""), std::string::npos) << why;
}

}  // namespace
