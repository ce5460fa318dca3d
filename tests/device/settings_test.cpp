/*
 * Runs read_tablet_settings on settings text and checks two results: the values it stored through
 * the caller's pointers and the exact text it wrote to standard error. The parsing tests write a
 * table entry into a temporary stream, capture standard error around the read and compare. The
 * SettingsFileTest cases instead steer where the file is looked for, through XDG_CONFIG_HOME, HOME
 * and a fallback directory, and check which files are refused and with what message. The last
 * group covers the desktop settings, first as lines in a file and then row by row through their
 * parse, format and lookup functions. Environment variables and standard error belong to the whole
 * process, so a capture has to end before the next one begins.
 */
#include "Settings.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

// The targets the device hands the reader, starting at the device's defaults.
struct Values {
    // The cases below accept at most 128 characters for a port, so the buffer has room for the
    // longest one and its closing NUL.
    char portName[256] = "/dev/ports/serial3";
    // Counted in microseconds: the cases treat 1000 as a millisecond and 1000000 as a second, so
    // 10000 is a pause of 10 milliseconds.
    int32 snooze = 10000;
    // The starting values are also the ones the reader puts back after a refused line, for
    // instance 0.15 after a threshold of 1.5. They have to agree with the reader's own defaults
    // and with Expected.
    float threshold = 0.15f;
    int32 button1 = 1;
    int32 button2 = 2;
    int32 button4 = 4;

    // The result points into this object, so the object must outlive the read and stay where it
    // is. The initializer is positional and must follow the order of the first six members of
    // TabletSettings. The wake and desktop targets are left out, and tests that need them set them
    // on the returned copy.
    TabletSettings Targets() {
        return {portName, &snooze, &threshold, &button1, &button2, &button4};
    }
};

// What a case expects: only what differs from the defaults is written.
struct Expected {
    // Written out again instead of taken from Values, so that a changed default on one side shows
    // up as a failure.
    std::string port = "/dev/ports/serial3";
    int32 snooze = 10000;
    float threshold = 0.15f;
    int32 button1 = 1;
    int32 button2 = 2;
    int32 button4 = 4;
};

// Uses EXPECT rather than ASSERT so that one run reports each field that differs, not just the
// first.
void expect_values(const Values& v, const Expected& e) {
    // Converted to a string to compare the characters; comparing the array itself would compare
    // addresses.
    EXPECT_EQ(std::string(v.portName), e.port);
    EXPECT_EQ(v.snooze, e.snooze);
    EXPECT_FLOAT_EQ(v.threshold, e.threshold);
    EXPECT_EQ(v.button1, e.button1);
    EXPECT_EQ(v.button2, e.button2);
    EXPECT_EQ(v.button4, e.button4);
}

// Parses text as a settings file; returns what went to standard error.
std::string parse(const std::string& text, Values* values) {
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    // ASSERT_NE would return without a value, which a function returning a string can't do, so the
    // failure is recorded by EXPECT_NE and the early return keeps a null stream from being used.
    if (file == nullptr)
        return std::string();
    // Written by length, not as a C string, because one case has a NUL byte in the middle that
    // must reach the reader.
    fwrite(text.data(), 1, text.size(), file);
    // Takes the stream back to its start, and C also requires a repositioning between writing to a
    // stream and reading from it.
    rewind(file);
    // Capturing starts only around the read, and GetCapturedStderr both ends it and returns the
    // text. The call must be paired with it, as googletest allows one capture of standard error at
    // a time.
    testing::internal::CaptureStderr();
    read_tablet_settings(file, values->Targets());
    std::string err = testing::internal::GetCapturedStderr();
    // The reader leaves the stream open, so it is closed here, which also deletes the temporary
    // file.
    fclose(file);
    return err;
}

Expected with_port(const std::string& port) {
    Expected e;
    e.port = port;
    return e;
}
Expected with_snooze(int32 snooze) {
    Expected e;
    e.snooze = snooze;
    return e;
}
Expected with_threshold(float threshold) {
    Expected e;
    e.threshold = threshold;
    return e;
}
// Takes all three buttons, so a case that changes one has to repeat the defaults of the others:
// button2 = 8 alone is with_buttons(1, 8, 4).
Expected with_buttons(int32 b1, int32 b2, int32 b4) {
    Expected e;
    e.button1 = b1;
    e.button2 = b2;
    e.button4 = b4;
    return e;
}

struct Case {
    const char* name;
    // A std::string so that it can hold generated long lines and a NUL byte. The NUL case passes
    // its length, 12 + 1 + 12 + 12 = 37, since construction from a plain literal would stop at the
    // NUL.
    std::string text;
    std::string err;  // all of standard error
    Expected values;
};

// Bad values aren't all handled alike, and the table pins down the differences. A button of 16 is
// reported and goes back to its default, a button that is a word is ignored silently, and a snooze
// that is a word is reported and reset. A snooze of 999 is raised to 1000 and one of 2000000000
// lowered to 1000000 without a message, while -5 is reported and the earlier value stays.
TEST(SettingsParse, Lines) {
    // "/dev/" has 5 characters, so 5 + 123 gives exactly 128, the longest port accepted.
    const std::string port128 = "/dev/" + std::string(123, 'p');
    // One character over the limit. The case expects the default port afterwards, neither the
    // first 128 characters nor the port set by the line before.
    const std::string port129 = port128 + "q";
    // 5 + 995 = 1000 characters. With "port=" and the line feed that makes 1006, still below the
    // 1023 of one piece, so the whole value is seen and refused at once.
    const std::string port1000 = "/dev/" + std::string(995, 'p');
    // The messages repeat the text after '=' as it was read, with its leading blank and its line
    // feed, and add a line feed. So "threshold = 1.5" gives two blanks before 1.5 and "\n\n" at
    // the end, while "port=" with no blank gives just one.
    const Case cases[] = {
        // A full file, with blanks and tabs around the '=' or none at all.
        {"all keys",
         "port = /dev/ttyS0\nsnooze=20000\n\tthreshold =\t0.3\nbutton1 = 2\nbutton2 = 1\n"
         "button4 = 8\n",
         "",
         [] {
             // The lambda is called on the spot, which lets a case change fields that no single
             // helper covers while the table stays const.
             Expected e = with_buttons(2, 1, 8);
             e.port = "/dev/ttyS0";
             e.snooze = 20000;
             e.threshold = 0.3f;
             return e;
         }()},
        {"later line overrides", "snooze = 1500\nsnooze = 2500\n", "", with_snooze(2500)},
        {"last line without line feed", "snooze = 5000", "", with_snooze(5000)},
        {"carriage return line ends", "snooze = 3000\r\nport = /dev/ttyS1\r\n", "",
         [] {
             Expected e = with_snooze(3000);
             e.port = "/dev/ttyS1";
             return e;
         }()},
        {"nothing to read", "\n   \n\t \r\n# port = /dev/x\n   # snooze = 1\n", "", Expected()},
        {"empty file", "", "", Expected()},

        {"threshold at the bound", "threshold = 1.0\n", "", with_threshold(1.0f)},
        {"threshold over the bound resets to default", "threshold = 0.5\nthreshold = 1.5\n",
         "Illegal threshold Tablet settings:  1.5\n\n", with_threshold(0.15f)},
        {"negative threshold", "threshold = -0.5\n", "", with_threshold(-0.5f)},
        {"threshold word changes nothing", "threshold = 0.5\nthreshold = soft\n", "",
         with_threshold(0.5f)},
        {"threshold blank", "threshold = 0.5\nthreshold =   \n",
         "Illegal threshold Tablet settings:    \n\n", with_threshold(0.15f)},
        {"threshold nan is out of range", "threshold = nan\n",
         "Illegal threshold Tablet settings:  nan\n\n", with_threshold(0.15f)},
        {"threshold infinity", "threshold = inf\n", "Illegal threshold Tablet settings:  inf\n\n",
         with_threshold(0.15f)},
        {"threshold minus infinity", "threshold = 0.5\nthreshold = -inf\n",
         "Illegal threshold Tablet settings:  -inf\n\n", with_threshold(0.15f)},
        {"threshold trailing text", "threshold = 0.25 or so\n", "", with_threshold(0.25f)},

        {"button2 over the bound resets to default", "button2 = 8\nbutton2 = 16\n",
         "Illegal button2 Tablet settings:  16\n\n", Expected()},
        {"button2 at the bound", "button2 = 15\n", "", with_buttons(1, 15, 4)},
        {"button2 zero", "button2 = 0\n", "", with_buttons(1, 0, 4)},
        // No pointer-button bits are negative: -1 would set them all, the double click's too.
        {"button2 negative is refused", "button2 = 8\nbutton2 = -1\n",
         "Illegal button2 Tablet settings:  -1\n\n", Expected()},
        {"button2 blank", "button2 = 8\nbutton2 =  \t\n",
         "Illegal button2 Tablet settings:   \t\n\n", Expected()},
        {"button2 word changes nothing", "button2 = 8\nbutton2 = left\n", "",
         with_buttons(1, 8, 4)},
        {"button1 and button4 have their own messages", "button1 = 99\nbutton4 = 99\n",
         "Illegal button1 Tablet settings:  99\n\nIllegal button4 Tablet settings:  99\n\n",
         Expected()},
        {"button beyond 32 bits is over the bound", "button1 = 4294967297\n",
         "Illegal button1 Tablet settings:  4294967297\n\n", Expected()},
        {"button far below 32 bits is refused", "button4 = -99999999999\n",
         "Illegal button4 Tablet settings:  -99999999999\n\n", Expected()},

        {"snooze word resets to default", "snooze = 5\nsnooze = fast\n",
         "Illegal snooze time Tablet settings:  fast\n\n", Expected()},
        {"snooze empty", "snooze =\n", "Illegal snooze time Tablet settings: \n\n", Expected()},
        // The pause stays between a millisecond and a second; a negative one is refused
        // and the setting stays.
        {"snooze zero is the shortest pause", "snooze = 0\n", "", with_snooze(1000)},
        {"snooze below a millisecond", "snooze = 999\n", "", with_snooze(1000)},
        {"snooze at the range's bottom", "snooze = 1000\n", "", with_snooze(1000)},
        {"snooze at the range's top", "snooze = 1000000\n", "", with_snooze(1000000)},
        {"snooze over a second", "snooze = 2000000000\n", "", with_snooze(1000000)},
        {"snooze negative is refused", "snooze = 2000\nsnooze = -5\n",
         "Illegal snooze time Tablet settings:  -5\n\n", with_snooze(2000)},
        {"snooze far below 32 bits is refused", "snooze = -99999999999\n",
         "Illegal snooze time Tablet settings:  -99999999999\n\n", Expected()},
        {"snooze with unit", "snooze = 20000us\n", "", with_snooze(20000)},
        {"snooze beyond 32 bits is the longest pause", "snooze = 99999999999\n", "",
         with_snooze(1000000)},

        {"port empty resets to default", "port = /dev/ttyS0\nport =\n",
         "Illegal port name in Tablet settings: \n\n", Expected()},
        {"port first word only", "port = /dev/ttyS0 /dev/ttyS1\n", "", with_port("/dev/ttyS0")},
        {"port without blanks", "port=/dev/ttyUSB0\n", "", with_port("/dev/ttyUSB0")},
        {"port usb", "port = usb\n", "", with_port("usb")},
        {"port of 128 characters fits", "port = " + port128 + "\n", "", with_port(port128)},
        {"port of 129 characters is refused whole", "port = /dev/ttyS0\nport = " + port129 + "\n",
         "Illegal port name in Tablet settings:  " + port129 + "\n\n", Expected()},
        {"port filling the line is refused", "port=" + port1000 + "\n",
         "Illegal port name in Tablet settings: " + port1000 + "\n\n", Expected()},
        {"port without '=' changes nothing", "port = /dev/ttyS0\nport /dev/ttyS1\n",
         "Strange Tablet settings line: port /dev/ttyS1\n\n", with_port("/dev/ttyS0")},
        {"key alone", "snooze\n", "Strange Tablet settings line: snooze\n\n", Expected()},

        {"keys are case-sensitive", "Port = /dev/ttyS0\nSnooze = 5\n",
         "Unknown Tablet setting: Port\nUnknown Tablet setting: Snooze\n", Expected()},
        {"unknown key", "  speed = 9600\n", "Unknown Tablet setting: speed\n", Expected()},
        {"long key is cut to 31 characters", std::string(40, 'k') + " = 1\n",
         "Unknown Tablet setting: " + std::string(31, 'k') + "\n", Expected()},
        {"line starting with '='", "= 5\n", "Strange Tablet settings line: = 5\n\n", Expected()},
        {"line starting with '-', as read", "  -snooze = 5\n",
         "Strange Tablet settings line:   -snooze = 5\n\n", Expected()},

        // 1023 characters make a piece; the rest of the line is a line of its own.
        {"long line arrives in pieces", "#" + std::string(1022, 'x') + "button4 = 8\n", "",
         with_buttons(1, 2, 8)},
        {"piece of exactly 1023 characters", "#" + std::string(1021, 'x') + "\nbutton4 = 8\n", "",
         with_buttons(1, 2, 8)},
        // A line beginning with a NUL byte ends the file.
        {"NUL byte ends reading", std::string("button1 = 3\n\0button2 = 5\nbutton4 = 8\n", 37), "",
         with_buttons(3, 2, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so that a value set by one can't hide a failure in the next.
        Values values;
        // The read happens inside this comparison, so it has to come before expect_values.
        EXPECT_EQ(parse(c.text, &values), c.err);
        expect_values(values, c.values);
    }
}

// "wake" chooses how the event thread is woken; woken by reports, a file that names no
// snooze gets the short floor between passes, one that names one keeps it.
TEST(SettingsParse, Wake) {
    struct WakeCase {
        const char* name;
        std::string text;
        std::string err;
        // The table tells a pause that was named from one that merely has the same value: with
        // wake = report, an absent snooze gives 1000 but an explicit snooze = 10000 stays 10000. A
        // reader that only compared the pause with the default would fail the second case.
        WakeMode wake;
        // The pause after the whole file is read. In "a bad line leaves poll" the mode goes to
        // report and back to poll, and the pause must be 10000, so it has to follow the mode that
        // stands at the end, not the first wake line.
        int32 snooze;
    } cases[] = {
        {"none", "", "", WakeMode::kPoll, 10000},
        {"poll", "wake = poll\n", "", WakeMode::kPoll, 10000},
        {"report", "wake = report\n", "", WakeMode::kReport, 1000},
        {"report, first word only", "wake=report at once\n", "", WakeMode::kReport, 1000},
        {"report with a snooze after", "wake = report\nsnooze = 5000\n", "", WakeMode::kReport,
         5000},
        {"report with a snooze before", "snooze = 5000\nwake = report\n", "", WakeMode::kReport,
         5000},
        {"report with the poll default named", "snooze = 10000\nwake = report\n", "",
         WakeMode::kReport, 10000},
        // A refused snooze leaves the pause as it was, a snooze that is no number the
        // default: the report mode's.
        {"report, negative snooze", "wake = report\nsnooze = -5\n",
         "Illegal snooze time Tablet settings:  -5\n\n", WakeMode::kReport, 1000},
        {"report, snooze word", "snooze = 3000\nwake = report\nsnooze = soon\n",
         "Illegal snooze time Tablet settings:  soon\n\n", WakeMode::kReport, 1000},
        {"letter case counts", "wake = Report\n", "Illegal wake Tablet settings:  Report\n\n",
         WakeMode::kPoll, 10000},
        {"a bad line leaves poll", "wake = report\nwake = sometimes\n",
         "Illegal wake Tablet settings:  sometimes\n\n", WakeMode::kPoll, 10000},
        {"blank", "wake =  \n", "Illegal wake Tablet settings:   \n\n", WakeMode::kPoll, 10000},
    };
    // The steps of parse() are repeated here because parse() builds its own targets and has no way
    // to pass a wake pointer.
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Values values;
        WakeMode wake = WakeMode::kPoll;
        TabletSettings targets = values.Targets();
        // Points at the local variable above, which therefore has to stay alive until the read is
        // done.
        targets.wake = &wake;
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        fwrite(c.text.data(), 1, c.text.size(), file);
        rewind(file);
        testing::internal::CaptureStderr();
        read_tablet_settings(file, targets);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        fclose(file);
        EXPECT_EQ(wake, c.wake);
        EXPECT_EQ(values.snooze, c.snooze);
    }
}

// Saves and restores the variables find_directory reads, and gives each test a private
// settings directory and fallback directory.
class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here keeps the test body from running. With an empty root the paths
        // below would be /config and /fallback at the top of the file system.
        ASSERT_FALSE(fRoot.empty());
        fConfigDir = fRoot + "/config";
        fFallbackDir = fRoot + "/fallback";
        ASSERT_EQ(mkdir(fConfigDir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(fFallbackDir.c_str(), 0700), 0);
    }

    // The ASSERTs leave only this helper when they fail; the calling test is marked as failed but
    // goes on.
    static void write_file(const std::string& path, const char* text, mode_t mode) {
        FILE* file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr) << path;
        fputs(text, file);
        fclose(file);
        // The mode is set explicitly because fopen creates files under the process's umask and
        // leaves the mode of an existing file alone. With a umask of 022, for example, the group
        // write bit of 0620 would otherwise never be there to test.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    // Both have to go: with HOME alone still set, its .config directory would be the settings
    // directory and the fallback would not be consulted.
    void no_settings_directory() {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
    }

    // Reads with the test's fallback directory; returns standard error.
    std::string read(Values* values) {
        testing::internal::CaptureStderr();
        // This overload takes the fallback directory as an argument, so the tests don't depend on
        // the one the public entry uses.
        read_tablet_settings(values->Targets(), fFallbackDir.c_str());
        return testing::internal::GetCapturedStderr();
    }

    std::string FallbackFile() const { return fFallbackDir + "/Tablet_Settings"; }

    // As members, the two are constructed before SetUp and destroyed after the test, also when an
    // ASSERT leaves the body early, so a test may set or unset the variables freely.
    test_support::SavedEnv fConfig{"XDG_CONFIG_HOME"};
    test_support::SavedEnv fHome{"HOME"};
    platform::PrivateDir fDir{"test"};
    // Refers to what fDir.Path() returns, so it must stay declared after fDir: members are
    // initialised in the order of their declaration.
    const std::string& fRoot = fDir.Path();
    std::string fConfigDir;
    std::string fFallbackDir;
};

TEST_F(SettingsFileTest, ReadFromTheSettingsDirectory) {
    setenv("XDG_CONFIG_HOME", fConfigDir.c_str(), 1);
    write_file(fConfigDir + "/Tablet_Settings", "snooze = 1230\n", 0644);
    write_file(FallbackFile(), "snooze = 4560\n", 0600);  // not looked at
    Values values;
    // The two files hold different numbers, 1230 and 4560, so the value read shows which one was
    // used, and the empty error text shows that the other drew no message.
    EXPECT_EQ(read(&values), "");
    expect_values(values, with_snooze(1230));

    // The public entry finds the same file.
    Values direct;
    // The overload without a fallback argument. XDG_CONFIG_HOME is still set, so it has to arrive
    // at the same 1230.
    read_tablet_settings(direct.Targets());
    expect_values(direct, with_snooze(1230));
}

TEST_F(SettingsFileTest, ReadFromHomeConfig) {
    // XDG_CONFIG_HOME has to be unset, or a value from the surrounding environment could decide
    // the directory before HOME is looked at.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", fRoot.c_str(), 1);
    ASSERT_EQ(mkdir((fRoot + "/.config").c_str(), 0700), 0);
    write_file(fRoot + "/.config/Tablet_Settings", "button1 = 7\n", 0644);
    Values values;
    EXPECT_EQ(read(&values), "");
    expect_values(values, with_buttons(7, 2, 4));
}

// In the settings directory too only a regular file is read, links followed, and
// another kind of file is refused without waiting on it.
TEST_F(SettingsFileTest, SettingsThatAreNoRegularFileAreIgnored) {
    setenv("XDG_CONFIG_HOME", fConfigDir.c_str(), 1);
    const std::string file = fConfigDir + "/Tablet_Settings";
    const std::string target = fRoot + "/target";
    write_file(target, "snooze = 3210\n", 0644);
    Values values;
    // The link leads to a regular file and is accepted here, unlike in the fallback directory,
    // where a link is refused whatever it leads to.
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    EXPECT_EQ(read(&values), "");
    expect_values(values, with_snooze(3210));
    // Removes the link and not its target, and frees the name for the kinds created below.
    ASSERT_EQ(remove(file.c_str()), 0);

    struct Kind {
        const char* name;
        // Makes the thing under the settings file's name. The lambdas hold references to the local
        // strings, so they may only run within this test.
        std::function<void()> make;
    } kinds[] = {
        {"directory", [&] { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }},
        {"symbolic link to a directory",
         [&] { ASSERT_EQ(symlink(fRoot.c_str(), file.c_str()), 0); }},
        {"device", [&] { ASSERT_EQ(symlink("/dev/null", file.c_str()), 0); }},
    };
    for (const Kind& c : kinds) {
        SCOPED_TRACE(c.name);
        c.make();
        // Expected to keep its defaults: a refused file must not change a value.
        Values untouched;
        EXPECT_EQ(read(&untouched),
                  "Ignoring Tablet settings " + file + ": it is not a regular file\n");
        expect_values(untouched, Expected());
        // remove() takes away an empty directory as well as a link, so one call clears up after
        // each kind and the next can use the name.
        ASSERT_EQ(remove(file.c_str()), 0);
    }
}

// Two ways of finding nothing. First the settings directory exists without a file, and the
// fallback's 4560 must not be used in its place. Then there is no settings directory and the
// fallback file is gone too.
TEST_F(SettingsFileTest, MissingFileKeepsDefaultsSilently) {
    setenv("XDG_CONFIG_HOME", fConfigDir.c_str(), 1);
    write_file(FallbackFile(), "snooze = 4560\n", 0600);  // a settings directory wins
    Values values;
    EXPECT_EQ(read(&values), "");
    expect_values(values, Expected());

    no_settings_directory();
    unlink(FallbackFile().c_str());
    // The same Values is used again, which works because the first read must have left it at the
    // defaults.
    EXPECT_EQ(read(&values), "");
    expect_values(values, Expected());
}

TEST_F(SettingsFileTest, PrivateFallbackFileIsRead) {
    no_settings_directory();
    write_file(FallbackFile(), "snooze = 4560\n", 0600);
    Values values;
    EXPECT_EQ(read(&values), "");
    expect_values(values, with_snooze(4560));

    // Readable by all is fine: only writing matters.
    write_file(FallbackFile(), "snooze = 7890\n", 0644);
    // Reading into the same Values shows that the new content replaces the 4560 of the first read.
    EXPECT_EQ(read(&values), "");
    expect_values(values, with_snooze(7890));
}

TEST_F(SettingsFileTest, UnsafeFallbackFileIsIgnored) {
    no_settings_directory();
    const std::string file = FallbackFile();
    // The message names the full path and then the reason, so the table needs only the reason.
    const std::string prefix = "Ignoring Tablet settings " + file + ": ";
    const std::string target = fRoot + "/target";
    // A private file with valid content, so that only the link leading to it can be the reason for
    // the refusal. If the link were followed, the snooze would become 1111.
    write_file(target, "snooze = 1111\n", 0600);

    struct Unsafe {
        const char* name;
        std::function<void()> make;
        const char* why;
    };
    const Unsafe cases[] = {
        {"group can write", [&] { write_file(file, "snooze = 1111\n", 0620); },
         "other users can write to it"},
        {"others can write", [&] { write_file(file, "snooze = 1111\n", 0602); },
         "other users can write to it"},
        {"symbolic link to a private file",
         [&] { ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0); }, "it is a symbolic link"},
        {"dangling symbolic link",
         [&] { ASSERT_EQ(symlink((fRoot + "/none").c_str(), file.c_str()), 0); },
         "it is a symbolic link"},
        // Opening a FIFO would wait for a writer; it must be refused without waiting.
        {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "it is not a regular file"},
        {"directory", [&] { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); }, "it is not a regular file"},
    };
    for (const Unsafe& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        Values values;
        EXPECT_EQ(read(&values), prefix + c.why + "\n");
        // Checked besides the message, since a reader that warned and then read the file anyway
        // would leave 1111 here.
        expect_values(values, Expected());
        // The next case creates its own entry under the same name, and symlink, mkfifo and mkdir
        // all fail if one is already there.
        ASSERT_EQ(remove(file.c_str()), 0);
    }
}

TEST_F(SettingsFileTest, FallbackFileOfAnotherUserIsIgnored) {
    // Only root can normally give a file to another user. GTEST_SKIP returns from the test, so
    // nothing below runs without that right.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    no_settings_directory();
    write_file(FallbackFile(), "snooze = 1111\n", 0600);
    // What matters is only that the id differs from 0, the effective user here. The mode stays
    // 0600, so the owner is the one thing left to object to.
    ASSERT_EQ(chown(FallbackFile().c_str(), 65534, 65534), 0);
    Values values;
    EXPECT_EQ(read(&values),
              "Ignoring Tablet settings " + FallbackFile() + ": it belongs to another user\n");
    expect_values(values, Expected());

    // Root's own file is trusted.
    ASSERT_EQ(chown(FallbackFile().c_str(), 0, 0), 0);
    EXPECT_EQ(read(&values), "");
    expect_values(values, with_snooze(1111));
}

}  // namespace

namespace {

// The desktop's lines: the host reads them with a target, the add-on without one.
struct DesktopCase {
    const char* name;
    // Plain C text is enough, as no desktop case contains a NUL byte; parse_desktop writes it with
    // fputs, which would stop at one.
    const char* text;
    const char* err;  // all of standard error
    DesktopSettings want;
};

// The copies have no bounds check, so a list must not be longer than its array; the cases pass
// four numbers for each. Fields without a parameter keep the defaults of DesktopSettings.
DesktopSettings desktop(std::initializer_list<float> area, int32 rotation,
                        std::initializer_list<float> curve) {
    DesktopSettings s;
    std::copy(area.begin(), area.end(), s.area);
    s.rotation = rotation;
    std::copy(curve.begin(), curve.end(), s.curve);
    return s;
}

std::string parse_desktop(const std::string& text, DesktopSettings* out, bool desktopOnly) {
    // Only receives the settings that aren't the desktop's; it is dropped on return, and callers
    // look at *out and the error text.
    Values values;
    TabletSettings targets = values.Targets();
    targets.desktop = out;
    // When true, the reader judges the desktop's lines only and passes over the others, even
    // unknown keys and lines it can't make out.
    targets.desktopOnly = desktopOnly;
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return "";
    fputs(text.c_str(), file);
    rewind(file);
    testing::internal::CaptureStderr();
    read_tablet_settings(file, targets);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(file);
    return err;
}

TEST(SettingsParse, DesktopLines) {
    // The defaults, which a refused value must lead back to. The case with rotation 90 and then 0
    // ends here as well, as 0 is the default rotation.
    const DesktopSettings none;
    const DesktopCase cases[] = {
        {"all three", "area = 0.1 0.2 0.9 0.8\nrotation = 180\npressure curve = 0 0.5 0.5 1\n", "",
         desktop({0.1f, 0.2f, 0.9f, 0.8f}, 180, {0, 0.5f, 0.5f, 1})},
        {"blanks and tabs, no blanks around '='",
         "area=0 0 1 1\nrotation\t=\t90 \n"
         "pressure   curve=1 0 0 1\r\n",
         "", desktop({0, 0, 1, 1}, 90, {1, 0, 0, 1})},
        {"the edges themselves", "area = 0 0 0.5 1\nrotation = 270\n", "",
         desktop({0, 0, 0.5f, 1}, 270, {0, 0, 1, 1})},
        {"a later line overrides", "rotation = 90\nrotation = 0\n", "", none},
        // Each refused value: one line, and the setting's default.
        {"area of three numbers", "area = 0.5 0 1\n", "Illegal area Tablet settings:  0.5 0 1\n\n",
         none},
        {"area with text after it", "rotation = 90\narea = 0 0 1 1 x\n",
         "Illegal area Tablet settings:  0 0 1 1 x\n\n", desktop({0, 0, 1, 1}, 90, {0, 0, 1, 1})},
        {"empty area", "area = 0.5 0 0.5 1\n", "Illegal area Tablet settings:  0.5 0 0.5 1\n\n",
         none},
        {"area turned inside out", "area = 0 0.9 1 0.1\n",
         "Illegal area Tablet settings:  0 0.9 1 0.1\n\n", none},
        {"area beyond the tablet", "area = -0.1 0 1 1\n",
         "Illegal area Tablet settings:  -0.1 0 1 1\n\n", none},
        {"area of no numbers", "area = nan 0 1 1\n", "Illegal area Tablet settings:  nan 0 1 1\n\n",
         none},
        {"a refused area resets an earlier one", "area = 0 0 0.5 0.5\narea = 2 0 1 1\n",
         "Illegal area Tablet settings:  2 0 1 1\n\n", none},
        {"rotation of 45", "rotation = 45\n", "Illegal rotation Tablet settings:  45\n\n", none},
        {"rotation of 360", "rotation = 360\n", "Illegal rotation Tablet settings:  360\n\n", none},
        {"rotation of -90", "rotation = -90\n", "Illegal rotation Tablet settings:  -90\n\n", none},
        {"rotation with a fraction", "rotation = 90.5\n",
         "Illegal rotation Tablet settings:  90.5\n\n", none},
        {"rotation of nothing", "rotation =\n", "Illegal rotation Tablet settings: \n\n", none},
        {"curve point above 1", "pressure curve = 0 1.5 0.5 1\n",
         "Illegal pressure curve Tablet settings:  0 1.5 0.5 1\n\n", none},
        {"curve point below 0", "pressure curve = 0 0 -0.1 1\n",
         "Illegal pressure curve Tablet settings:  0 0 -0.1 1\n\n", none},
        {"curve of two numbers", "pressure curve = 0.5 0.5\n",
         "Illegal pressure curve Tablet settings:  0.5 0.5\n\n", none},
        // Only "pressure curve" is a key of two words.
        {"pressure alone", "pressure = 0 0 1 1\n", "Unknown Tablet setting: pressure\n", none},
        {"pressure and another word", "pressure curves = 0 0 1 1\n",
         "Unknown Tablet setting: pressure\n", none},
    };
    for (const DesktopCase& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSettings read;
        // With desktopOnly false the other lines are judged too, which the two "Unknown Tablet
        // setting: pressure" cases rely on.
        EXPECT_EQ(parse_desktop(c.text, &read, false), c.err);
        // Compares the whole struct, so a line that also disturbed some other desktop setting
        // would fail. The streamed text shows the three settings these lines deal with.
        EXPECT_TRUE(read == c.want)
            << "area " << format_four_numbers(read.area) << " rotation " << read.rotation
            << " curve " << format_four_numbers(read.curve);
    }
}

TEST(SettingsParse, DesktopLinesAreTheHostsToJudge) {
    // Mixes both groups: a bad snooze, an unknown key and a strange line for one reader, a bad
    // area and a bad curve for the other, and a valid rotation between them. Each of the two reads
    // must report its own group and no line of the other.
    const std::string text =
        "snooze = x\narea = 0 0 2 2\nrotation = 90\nbogus = 1\n= strange\npressure curve = 1\n";
    // The add-on, with no target for them, passes them over without a word.
    Values values;
    // parse() sets no desktop target, so the area and curve lines go unreported although both are
    // bad.
    EXPECT_EQ(parse(text, &values),
              "Illegal snooze time Tablet settings:  x\n\nUnknown Tablet setting: bogus\n"
              "Strange Tablet settings line: = strange\n\n");
    // The host reading only them complains of them alone, and sets nothing else.
    DesktopSettings read;
    EXPECT_EQ(parse_desktop(text, &read, true),
              "Illegal area Tablet settings:  0 0 2 2\n\n"
              "Illegal pressure curve Tablet settings:  1\n\n");
    // The refused area before it and the refused curve after it must not affect the valid rotation
    // line.
    EXPECT_EQ(read.rotation, 90);
}

TEST(SettingsParse, FourNumbersReadBackAsWritten) {
    // 1/3 has no short decimal form, so it shows whether enough digits are written: 0.333333 would
    // read back as a different float, while nine significant digits are enough for any float.
    const float values[4] = {0.1f, 1.0f / 3, 0, 1};
    float back[4] = {};
    // Stops the test on a refusal, as the comparisons below would then say nothing about the round
    // trip.
    ASSERT_TRUE(parse_four_numbers(format_four_numbers(values).c_str(), back));
    // EXPECT_EQ and not EXPECT_FLOAT_EQ: the numbers must come back exactly, not just nearly.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(back[i], values[i]) << i;
}

// Every desktop setting's row reads back what it writes, refuses without changing
// anything, and is found by its key however its words are spaced.
TEST(SettingsParse, EveryDesktopRowReadsBackWhatItWrites) {
    // Needs a valid value other than the default for each row's setting. A new row needs its field
    // changed here too, or the "nothing read" check below fails for it.
    DesktopSettings changed;
    changed.area[0] = 0.25f;
    changed.rotation = 270;
    changed.curve[1] = 0.5f;
    changed.eraserCurveOwn = true;
    changed.eraserCurve[2] = 0.75f;
    changed.output[0] = 0.5f;
    changed.keepAspect = true;
    changed.outputSize[0] = 1920;
    changed.outputSize[1] = 1080;
    // The same text that the check installed below accepts; with another one the shortcut rows
    // would refuse their own output.
    for (std::string& keys : changed.shortcut)
        keys = "ctrl+z";
    changed.relative = true;
    changed.relativeSpeed = 2.5f;
    // The host's check of key names, here one name alone.
    set_shortcut_check([](const char* text) { return std::string(text) == "ctrl+z"; });
    // Taken by reference because the lookups below are compared by address; a copy of the row
    // would never be equal to what they return.
    for (const DesktopSettingRow& row : desktop_setting_rows()) {
        DesktopSettings read;
        // The blank in front and the line feed behind are what a row sees after the '=' of a line
        // in a file.
        ASSERT_TRUE(row.parse((" " + row.format(changed) + "\n").c_str(), &read)) << row.key;
        EXPECT_EQ(row.format(read), row.format(changed)) << row.key;
        // Guards the comparison above it: if the row's field still had its default in changed, a
        // parse that stored nothing would pass as a round trip.
        EXPECT_FALSE(read == DesktopSettings()) << row.key << ": nothing read";
        // Texts that each row must refuse, whatever its type. 1e40 is beyond the largest float,
        // about 3.4e38, and "0 0 1 1 junk" has four good numbers with text after them.
        for (const char* bad : {"", "x", "1e40 0 1 1", "nan", "0 0 1 1 junk", "-90"})
            EXPECT_FALSE(row.parse(bad, &read)) << row.key << ": " << bad;
        // In a settings file a refused line resets the setting to its default, as DesktopLines
        // shows, but the row's own parse must leave the earlier value alone.
        EXPECT_EQ(row.format(read), row.format(changed)) << row.key << ": a refusal changed it";

        // Turns "pressure curve" into "pressure", blank, tab, blank, "curve"; a key of one word
        // stays as it is.
        std::string spaced = std::regex_replace(std::string(row.key), std::regex(" "), " \t ");
        size_t length = 0;
        EXPECT_EQ(match_desktop_key((spaced + "= 1").c_str(), &length), &row) << row.key;
        // The length counts the key as it was written, not as the table spells it: for the spaced
        // "pressure curve" it is 8 + 3 + 5 = 16, not 14, which puts the caller right at the '='.
        EXPECT_EQ(length, spaced.size()) << row.key;
        // A longer word is not the key (though a shorter key may begin it: "output" in
        // "output sizes").
        EXPECT_NE(match_desktop_key((spaced + "s = 1").c_str(), &length), &row) << row.key;
        // Comparing addresses also catches duplicates: if two rows shared a word, the lookup could
        // return only one of them and the check would fail for the other. The same goes for the
        // next line.
        EXPECT_EQ(find_desktop_row_by_word(row.word), &row);
        EXPECT_EQ(find_desktop_row_by_what(row.what), &row);
    }
}

}  // namespace
