#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ControlProtocol.h"
#include "Settings.h"
#include "control/SettingsFile.h"
#include "test_support.h"

#include <platform/PrivateDir.h>

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 'tblA' answer as the device gives it.
BMessage answer(const char* port, int32 button1, float threshold) {
    BMessage message('tblA');
    message.AddString("port", port);
    message.AddInt32("snooze", 2500);
    message.AddFloat("threshold", threshold);
    message.AddInt32("button1", button1);
    message.AddInt32("button2", 2);
    message.AddInt32("button4", 0);
    message.AddString("wake", "report");
    return message;
}

// Walks the table of known keys, so a key added to kControlSettings but not to answer() fails here
// as missing. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
SettingLines lines_of(const BMessage& message) {
    SettingLines lines;
    for (const ControlSetting& setting : kControlSettings) {
        std::string value, why;
        EXPECT_EQ(format_setting(message, setting.key, &value, &why), SettingText::kFits) << why;
        lines.emplace_back(setting.key, value);
    }
    return lines;
}

TEST(SettingsFileTest, ValuesThatReadingWouldNotGiveBackAreSaidSo) {
    struct Case {
        BMessage message;
        const char* key;
        SettingText expected;
        const char* value;
    } cases[] = {
        {answer("/dev/ttyS0", 1, 0.15f), "threshold", SettingText::kFits, "0.15"},
        {answer("/dev/ttyS0", 1, 1.0f / 3), "threshold", SettingText::kFits, "0.33333334"},
        {answer("/dev/ttyS0", 15, 0.15f), "button1", SettingText::kFits, "15"},
        {answer("/dev/ttyS0", 16, 0.15f), "button1", SettingText::kUnreadable, "16"},
        {answer("/dev/ttyS0", 1, 0.15f), "button4", SettingText::kFits, "0"},
        {answer("/dev/ttyS0", -1, 0.15f), "button1", SettingText::kUnreadable, "-1"},
        {answer("usb", 1, 0.15f), "port", SettingText::kFits, "usb"},
        {answer("/dev/my port", 1, 0.15f), "port", SettingText::kUnreadable, "/dev/my port"},
        {answer("", 1, 0.15f), "port", SettingText::kUnreadable, ""},
        {BMessage('tblA'), "wake", SettingText::kMissing, ""},
    };
    for (const Case& c : cases) {
        std::string value, why;
        EXPECT_EQ(format_setting(c.message, c.key, &value, &why), c.expected) << c.key << value;
        EXPECT_EQ(value, c.value) << c.key;
        EXPECT_EQ(why.empty(), c.expected == SettingText::kFits) << why;
    }
}

TEST(SettingsFileTest, MergeKeepsWhatIsNotOurs) {
    SettingLines values = {{"port", "usb"}, {"threshold", "0.4"}};
    struct Case {
        const char* text;
        const char* merged;
    } cases[] = {
        {"", "port = usb\nthreshold = 0.4\n"},
        // Comments, blanks and other keys stay in place; the line that counts, the
        // last, takes the value and keeps its comment; the one it overrides stays.
        {"# my tablet\n\n  threshold=0.2\nfancy = 3\nthreshold = 0.9  # firm\n",
         "# my tablet\n\n  threshold=0.2\nfancy = 3\nthreshold = 0.4  # firm\nport = usb\n"},
        // Keys are exact: "Port" and "ports" are not "port".
        {"Port = a\nports = b\nport = c", "Port = a\nports = b\nport = usb\nthreshold = 0.4\n"},
        // A line the reader passes over is no port's line, and stays.
        {"port /dev/without-equals\r\n",
         "port /dev/without-equals\r\nport = usb\nthreshold = 0.4\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merge_settings(c.text, values), c.merged) << c.text;
}

TEST(SettingsFileTest, MergeKnowsTheKeyOfTwoWords) {
    SettingLines values = {{"pressure curve", "0 0.6 0.4 1"}};
    struct Case {
        const char* text;
        const char* merged;
    } cases[] = {
        {"pressure curve = 0 0 1 1\nrotation = 90\npressure  curve=1 1 0 0\n",
         "pressure curve = 0 0 1 1\nrotation = 90\npressure  curve= 0 0.6 0.4 1\n"},
        // "pressure" alone, or with another word, is some other line.
        {"pressure = 1\npressure curves = 2\n",
         "pressure = 1\npressure curves = 2\npressure curve = 0 0.6 0.4 1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merge_settings(c.text, values), c.merged) << c.text;
}

// Points the settings directory into a private directory of the test's own. SetUp does not create
// fConfig, so a test either makes it first or leaves that to the save.
class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fDir.Path().empty());
        test_support::set_env("XDG_CONFIG_HOME", fConfig.c_str());
    }
    // Left set, the variable would send later tests in this process to this test's directory.
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    // Names everything beside the settings file, so that a temporary file left by a save is seen.
    // fConfig must exist by then, as the directory iterator throws otherwise.
    std::string Leftovers() {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(fConfig))
            if (entry.path().filename() != "Tablet_Settings")
                names += entry.path().filename().string() + " ";
        return names;
    }

    // Each of these members is built from the one above it, so their order must stay.
    platform::PrivateDir fDir{"settings"};
    std::string fConfig = fDir / "config";
    std::string fFile = fConfig + "/Tablet_Settings";
};

// What is saved reads back, through the device's own reader, as what was running.
TEST_F(SaveTest, SavedSettingsReadBackAsTheyRan) {
    std::string path, error;
    ASSERT_EQ(save_tablet_settings(lines_of(answer("/dev/ttyQ3", 8, 1.0f / 3)), &path, &error),
              B_OK)
        << error;
    EXPECT_EQ(path, fFile);  // the directory was made
    EXPECT_EQ(Leftovers(), "");

    char port[256] = "";
    int32 snooze = 0, button1 = 0, button2 = 0, button4 = 0;
    float threshold = 0;
    WakeMode wake = WakeMode::kPoll;
    FILE* file = fopen(fFile.c_str(), "r");
    ASSERT_NE(file, nullptr);
    testing::internal::CaptureStderr();
    read_tablet_settings(file, {port, &snooze, &threshold, &button1, &button2, &button4, &wake});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    fclose(file);
    EXPECT_STREQ(port, "/dev/ttyQ3");
    EXPECT_EQ(snooze, 2500);
    EXPECT_EQ(threshold, 1.0f / 3);
    EXPECT_EQ(button1, 8);
    EXPECT_EQ(button2, 2);
    EXPECT_EQ(button4, 0);
    EXPECT_EQ(wake, WakeMode::kReport);
}

TEST_F(SaveTest, ReplacesTheFileWholeKeepingItsModeAndLinks) {
    std::filesystem::create_directories(fConfig);
    std::string real = fDir / "real_settings";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // save reads it.
    std::ofstream(real) << "# kept\nthreshold = 0.9\n";
    // chmod is not subject to the umask, so the mode to be kept is exactly 0640.
    chmod(real.c_str(), 0640);
    ASSERT_EQ(symlink(real.c_str(), fFile.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(real.c_str(), &before), 0);

    std::string path, error;
    ASSERT_EQ(save_tablet_settings({{"threshold", "0.5"}}, &path, &error), B_OK) << error;
    EXPECT_EQ(slurp(real), "# kept\nthreshold = 0.5\n");
    struct stat after, link;
    ASSERT_EQ(stat(real.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place
    // The mask drops the file type bits and keeps the permission, set-ID and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // lstat looks at the link itself, where stat above followed it to the real file.
    ASSERT_EQ(lstat(fFile.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(Leftovers(), "");
}

TEST_F(SaveTest, RefusesWhatIsNoRegularFile) {
    std::filesystem::create_directories(fConfig);
    ASSERT_EQ(mkfifo(fFile.c_str(), 0600), 0);
    std::string path, error;
    // A FIFO would hold the save on its open; it is refused at once, and stays.
    EXPECT_EQ(save_tablet_settings({{"threshold", "0.5"}}, &path, &error), B_NOT_ALLOWED);
    EXPECT_EQ(error, "is not a regular file");
    struct stat info;
    ASSERT_EQ(lstat(fFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // The same refusal must hold for a directory in the file's place.
    unlink(fFile.c_str());
    ASSERT_EQ(mkdir(fFile.c_str(), 0700), 0);
    EXPECT_EQ(save_tablet_settings({{"threshold", "0.5"}}, &path, &error), B_NOT_ALLOWED);
    EXPECT_EQ(Leftovers(), "");
}

// Without a settings directory the file goes where reading looks then: a private file
// in the shared directory, which takes no file others could have written.
TEST_F(SaveTest, WithoutASettingsDirectoryAPrivateFileInTheSharedOne) {
    unsetenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv need not stay valid once the variable
    // is unset.
    std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    unsetenv("HOME");
    std::string shared = fDir / "shared";
    std::filesystem::create_directories(shared);
    std::string path, error;
    // From here the results are only collected. An ASSERT that failed before HOME is restored
    // would return early and leave it unset for later tests.
    status_t saved = save_tablet_settings({{"button1", "3"}}, &path, &error, shared.c_str());
    struct stat info;
    int found = stat((shared + "/Tablet_Settings").c_str(), &info);
    // Making the file writable by its group is what gets the second save refused, so the text
    // checked at the end is still button1 = 3 from the first.
    chmod((shared + "/Tablet_Settings").c_str(), 0660);
    status_t second = save_tablet_settings({{"button1", "4"}}, &path, &error, shared.c_str());
    if (!home.empty())
        setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(saved, B_OK);
    ASSERT_EQ(found, 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(second, B_NOT_ALLOWED);
    EXPECT_EQ(slurp(shared + "/Tablet_Settings"), "button1 = 3\n");
}

// Another writer between the read and the rename: the save reads again and merges
// into what it wrote; a second change leaves the file to that writer. No line of
// either is lost.
TEST_F(SaveTest, AFileChangedWhileSavingIsReadAgainOrLeftAlone) {
    std::filesystem::create_directories(fConfig);
    std::ofstream(fFile) << "# mine\nthreshold = 0.2\n";
    std::string editor;
    for (int i = 0; i < 258; i++)
        editor += "# the editor's line " + std::to_string(i) + "\n";
    // As an editor writes in place: cut to nothing, then the new text.
    auto rewrite = [&](int) {
        std::ofstream(fFile, std::ios::trunc) << editor << "threshold = 0.25\n";
    };
    std::string path, error;
    SaveResult result;
    int calls = 0;
    ASSERT_EQ(save_tablet_settings({{"threshold", "0.5"}}, &path, &error, "/tmp", &result,
                                   [&](int attempt) {
                                       calls++;
                                       if (attempt == 0)
                                           rewrite(attempt);
                                   }),
              B_OK)
        << error;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(result, SaveResult::kSaved);
    EXPECT_EQ(slurp(fFile), editor + "threshold = 0.5\n");

    // Changed on every try: refused, the editor's text as it wrote it.
    int round = 0;
    EXPECT_EQ(save_tablet_settings({{"threshold", "0.6"}}, &path, &error, "/tmp", &result,
                                   [&](int) {
                                       std::ofstream(fFile, std::ios::trunc)
                                           << editor << "button1 = " << ++round << "\n";
                                   }),
              B_BUSY);
    EXPECT_EQ(slurp(fFile), editor + "button1 = 2\n");
    EXPECT_NE(error.find("changed twice"), std::string::npos) << error;
    EXPECT_EQ(Leftovers(), "");
}

TEST_F(SaveTest, LinksStayLinksAndOwnersOwners) {
    std::filesystem::create_directories(fConfig);
    std::string path, error;
    // A new file is its user's alone, whatever the umask.
    mode_t mask = umask(0);
    ASSERT_EQ(save_tablet_settings({{"threshold", "0.5"}}, &path, &error), B_OK) << error;
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(fFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A second name for the same file would keep the old text: refused, both untouched.
    std::string other = fDir / "second_name";
    ASSERT_EQ(link(fFile.c_str(), other.c_str()), 0);
    EXPECT_EQ(save_tablet_settings({{"threshold", "0.7"}}, &path, &error), B_NOT_ALLOWED);
    EXPECT_NE(error.find("2 names (hard links)"), std::string::npos) << error;
    EXPECT_EQ(slurp(other), "threshold = 0.5\n");
    unlink(other.c_str());

    // A dangling link is refused in a line, and stays a link.
    unlink(fFile.c_str());
    ASSERT_EQ(symlink((fDir / "nowhere").c_str(), fFile.c_str()), 0);
    EXPECT_EQ(save_tablet_settings({{"threshold", "0.7"}}, &path, &error), B_NOT_ALLOWED);
    EXPECT_EQ(error, "is a symbolic link to " + (fDir / "nowhere") +
                         ", which does not lead to a file; make the file, or remove the link");
    ASSERT_EQ(lstat(fFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    unlink(fFile.c_str());

    // Root saving a user's file leaves it the user's.
    if (geteuid() != 0)
        GTEST_SKIP() << "keeping another user's ownership needs root";
    std::ofstream(fFile) << "threshold = 0.2\n";
    ASSERT_EQ(chown(fFile.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(fFile.c_str(), 0600), 0);
    ASSERT_EQ(save_tablet_settings({{"threshold", "0.3"}}, &path, &error), B_OK) << error;
    ASSERT_EQ(stat(fFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 1234u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(fFile), "threshold = 0.3\n");
}

}  // namespace
