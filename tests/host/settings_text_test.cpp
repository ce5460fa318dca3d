// The host's one reader of settings text: values taken whole, in the add-on's ranges,
// each refusal naming its line, and the lines ctl save owns found as the reader finds
// them.
#include "control/SettingsText.h"

#include <gtest/gtest.h>

namespace {

using host::SettingsLine;

// A value with extra text after it, a number out of range or an unlisted word is refused, while
// blanks around a number do no harm. The last row shows that an unknown key is refused as well.
TEST(SettingsText, ValuesAreTakenWholeAndInRange) {
    struct Case {
        const char* key;
        // A std::string, because one row holds a NUL: as a C string its eight bytes would end at
        // "0.1" and the junk behind it would go untested.
        std::string value;
        bool taken;
    } cases[] = {
        {"threshold", " 0.3 ", true},
        {"threshold", "-0.5", true},  // the tablet's own tip switch decides
        {"threshold", "1.5", false},
        {"threshold", "nan", false},
        {"threshold", "0.1 or so", false},
        {"threshold", std::string("0.1\0junk", 8), false},
        {"button1", "15", true},
        {"button1", "0", true},
        {"button1", "-1", false},
        {"button1", "-2147483648", false},
        {"button4", "16", false},
        {"snooze", "0", true},
        {"snooze", "-1", false},
        {"snooze", "fast", false},
        {"wake", "report", true},
        {"wake", "sometimes", false},
        {"port", "/dev/ttyUSB0", true},
        {"port", "/dev/my port", false},
        {"rotation", "90", true},
        {"rotation", "45", false},
        {"pressure curve", "0 0.6 0.4 1", true},
        {"frobnicate", "1", false},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each row, so no row depends on what an earlier one stored.
        host::TabletSettingValues values = host::default_setting_values();
        std::string why;
        EXPECT_EQ(host::read_setting_value(c.key, c.value, &values, &why), c.taken)
            << c.key << " " << c.value;
        // A reason is given exactly when the value is refused: a silent refusal fails here, and so
        // does a complaint about a value that was taken.
        EXPECT_EQ(why.empty(), c.taken) << c.key << " " << c.value << ": " << why;
    }
}

TEST(SettingsText, ATextIsReadLineByLineWithEachRefusalNamed) {
    host::TabletSettingValues values = host::default_setting_values();
    host::SettingsReport report = host::read_settings_text(
        "# mine\nthreshold = 0.3  # soft\nbutton1 = 8\nbutton1 = -1\ncolour = blue\n"
        "port /dev/without-equals\npressure   curve = 0 0.6 0.4 1\nwake = report\n",
        &values);
    EXPECT_EQ(values.threshold, 0.3f);
    EXPECT_EQ(values.button1, 1);  // refused, so the default
    EXPECT_EQ(values.desktop.curve[1], 0.6f);
    EXPECT_TRUE(values.wakeOnReport);
    EXPECT_EQ(values.snooze, kDefaultReportSnooze);
    EXPECT_EQ(values.port, kDefaultPort);
    ASSERT_EQ(report.problems.size(), 2u);
    EXPECT_EQ(report.problems[0],
              "line 4: button1 \"-1\": a button's pointer buttons are a whole number from 0 to 15");
    EXPECT_EQ(report.problems[1], "line 6: no key and '=' in \"port /dev/without-equals\"");
    EXPECT_EQ(report.unknown, std::vector<size_t>({5}));
    EXPECT_EQ(values.named, std::set<std::string>({"threshold", "pressure curve", "wake"}));
}

TEST(SettingsText, ALineIsItsKeysWhereTheReaderTakesIt) {
    struct Case {
        const char* line;
        SettingsLine::Kind kind;
        const char* key;
        // The exact text between the two offsets: the blank after '=' belongs to it, the blanks
        // before a comment do not. In the first row that is 11 to 15, " 0.3". A '#' with no blank
        // before it, as in "usb#1", is part of the value.
        const char* value;
    } cases[] = {
        {"threshold = 0.3  # soft", SettingsLine::Kind::kSetting, "threshold", " 0.3"},
        {"  snooze=5", SettingsLine::Kind::kSetting, "snooze", "5"},
        {"port = usb#1", SettingsLine::Kind::kSetting, "port", " usb#1"},
        {"pressure \t curve = 0 0 1 1", SettingsLine::Kind::kSetting, "pressure curve", " 0 0 1 1"},
        {"port /dev/without-equals", SettingsLine::Kind::kStrange, "port", ""},
        {"= 5", SettingsLine::Kind::kStrange, "", ""},
        {"Port = x", SettingsLine::Kind::kUnknown, "Port", ""},
        {"  # port = x", SettingsLine::Kind::kNothing, "", ""},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        SettingsLine read = host::read_settings_line(line);
        EXPECT_EQ(read.kind, c.kind) << c.line;
        EXPECT_EQ(read.key, c.key) << c.line;
        // Only a setting has its offsets checked; the empty value in the other rows is never
        // compared.
        if (read.kind == SettingsLine::Kind::kSetting) {
            EXPECT_EQ(line.substr(read.valueStart, read.valueEnd - read.valueStart), c.value)
                << c.line;
        }
    }
}

}  // namespace
