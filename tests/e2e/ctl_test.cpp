#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "E2eFixture.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

// A running host over a Graphire whose pen is held at a steady pressure.
class CtlTest : public E2eTest {
protected:
    void StartHost(double pressure, int32 buttons, Strings args = {"events"}) {
        graphire = AddTablet(sim::kGraphire);
        Hold(pressure, buttons);
        host = std::make_unique<HostProcess>(args, env);
        ASSERT_TRUE(host->Started());
        // The channel is up once the host answers.
        std::string out;
        for (int i = 0; i < 200 && Ctl({"model"}, &out) != 0; i++)
            usleep(20000);
        ASSERT_EQ(out, "~#ET-0405-C V1.1-2\n") << host->Stderr();
    }
    void Hold(double pressure, int32 buttons) {
        graphire->SetPath({pen(400, 400, pressure, buttons)}, sim::SerialTablet::PathEnd::kHold);
    }
    void TearDown() override {
        if (host) {
            host->Signal(SIGTERM);
            EXPECT_EQ(host->Wait(5000), 0) << host->Stderr();
        }
        E2eTest::TearDown();
    }

    sim::SerialTablet* graphire = nullptr;
    std::unique_ptr<HostProcess> host;
};

TEST_F(CtlTest, ThresholdMovesWhereTheTipCountsAsPressed) {
    StartHost(0.3, 1);
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"DOWN 1"}));
    EXPECT_EQ(Ctl({"threshold", "0.5"}), 0);  // 0.3 is now below it: released
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"UP 0"}));
    EXPECT_EQ(Ctl({"threshold", "0.2"}), 0);
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"DOWN 1"}));

    // One the settings file would refuse, which no tip could reach: refused in words,
    // and the device goes on answering.
    std::string out, err;
    EXPECT_EQ(run_host({"ctl", "threshold", "2"}, env, &out, &err), 1);
    EXPECT_EQ(err, "quorvane ctl: the device refused threshold 2: a threshold is at most 1.0\n");
    EXPECT_EQ(Ctl({"threshold", "0.5"}), 0);
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"UP 0"}));
}

// The next position message's "x", "y" (as the desktop gets them) and "be:tablet_x",
// "be:tablet_y" (where the pen is on the tablet).
struct Placed {
    double x = -1, y = -1, tabletX = -1, tabletY = -1;
    std::string pressure;
};
// Messages of the pressure `before` came before the change asked for, and are passed.
Placed next_position(HostProcess& host, const std::string& before = "") {
    std::string line;
    while (host.ReadLine(&line, 5000)) {
        if (json_field(line, "x").empty() || json_field(line, "be:tablet_pressure") == before)
            continue;
        return {std::stod(json_field(line, "x")), std::stod(json_field(line, "y")),
                std::stod(json_field(line, "be:tablet_x")),
                std::stod(json_field(line, "be:tablet_y")), json_field(line, "be:tablet_pressure")};
    }
    return {};
}

// The desktop's settings from the file, then changed by ctl while the host runs.
TEST_F(CtlTest, DesktopSettingsApplyAndChangeAtRunTime) {
    WriteSettings("rotation = 180\narea = 0.5 0 1 0.5\n");
    StartHost(0.3, 0, {"events", "--apply-desktop-settings"});
    // Turned half round, then over the user's top right quarter.
    Placed p = next_position(*host);
    ASSERT_GE(p.tabletX, 0) << host->Stderr();
    auto over = [](double v, double from, double to) {
        return std::min(1.0, std::max(0.0, (v - from) / (to - from)));
    };
    EXPECT_NEAR(p.x, over(1 - p.tabletX, 0.5, 1), 1e-5);
    EXPECT_NEAR(p.y, over(1 - p.tabletY, 0, 0.5), 1e-5);

    EXPECT_EQ(Ctl({"rotation", "90"}), 0);
    EXPECT_EQ(Ctl({"area", "0", "0", "1", "1"}), 0);
    Hold(0.4, 0);  // a new message
    p = next_position(*host, p.pressure);
    EXPECT_NEAR(p.x, 1 - p.tabletY, 1e-5);
    EXPECT_NEAR(p.y, p.tabletX, 1e-5);

    // Refused in words, and nothing changes.
    std::string out, err;
    EXPECT_EQ(run_host({"ctl", "rotation", "45"}, env, &out, &err), 1);
    EXPECT_EQ(err,
              "quorvane ctl: the device refused rotation 45: a rotation is 0, 90, 180 or 270\n");
    EXPECT_EQ(run_host({"ctl", "area", "0.5", "0", "0.5", "1"}, env, &out, &err), 1);
    EXPECT_EQ(err,
              "quorvane ctl: the device refused area 0.5 0 0.5 1: an area is X0 < X1 and Y0 < Y1, "
              "each from 0 to 1\n");
    EXPECT_EQ(run_host({"ctl", "pressure-curve", "0", "0", "1"}, env, &out, &err), 64);
    Hold(0.5, 0);
    p = next_position(*host, p.pressure);
    EXPECT_NEAR(p.x, 1 - p.tabletY, 1e-5);

    // Read back after the device's own, and saved over the file's lines.
    EXPECT_EQ(Ctl({"pressure-curve", "0", "0.6", "0.4", "1"}), 0);
    EXPECT_EQ(Ctl({"get"}, &out), 0);
    EXPECT_NE(
        out.find("wake = poll\narea = 0 0 1 1\nrotation = 90\npressure curve = 0 0.6 0.4 1\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(Ctl({"get", "pressure-curve"}, &out), 0);
    EXPECT_EQ(out, "0 0.6 0.4 1\n");
    EXPECT_EQ(Ctl({"save"}, &out), 0);
    std::ifstream file(config + "/Tablet_Settings");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("rotation = 180"), std::string::npos) << text;
    EXPECT_NE(text.find("rotation = 90\narea = 0 0 1 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\npressure curve = 0 0.6 0.4 1\n"), std::string::npos) << text;
}

// The desktop's own features through ctl: each taken, read back as a line holds it,
// refused in words when bad, and kept by save.
TEST_F(CtlTest, TheDesktopsOwnFeaturesAreSetReadBackAndSaved) {
    WriteSettings("# mine\n");
    StartHost(0.3, 0, {"events", "--apply-desktop-settings"});
    const struct {
        Strings set;
        const char* word;
        const char* line;  // as get and the saved file have it
    } cases[] = {
        {{"output", "0.5", "0", "1", "1"}, "output", "output = 0.5 0 1 1"},
        {{"keep-aspect", "yes"}, "keep-aspect", "keep aspect = yes"},
        {{"output-size", "1920", "1080"}, "output-size", "output size = 1920 1080"},
        {{"button2-shortcut", "ctrl+z"}, "button2-shortcut", "button2 shortcut = ctrl+z"},
        {{"button4-shortcut", "shift"}, "button4-shortcut", "button4 shortcut = shift"},
        {{"mode", "relative"}, "mode", "mode = relative"},
        {{"relative-speed", "2.5"}, "relative-speed", "relative speed = 2.5"},
        {{"eraser-pressure-curve", "0.6", "0", "1", "0.4"},
         "eraser-pressure-curve",
         "eraser pressure curve = 0.6 0 1 0.4"},
    };
    std::string out, err;
    for (const auto& c : cases) {
        ASSERT_EQ(Ctl(c.set, &out), 0) << c.word << ": " << out;
        EXPECT_EQ(Ctl({"get", c.word}, &out), 0);
        std::string line = c.line;
        EXPECT_EQ(out, line.substr(line.find("= ") + 2) + "\n") << c.word;
    }
    const struct {
        Strings set;
        const char* says;
    } refused[] = {
        {{"button2-shortcut", "ctrl+frobnicate"}, "a shortcut is none, or kernel key names"},
        {{"output", "0.5", "0", "0.5", "1"}, "an output is X0 < X1 and Y0 < Y1"},
        {{"mode", "sideways"}, "a mode is absolute or relative"},
        {{"relative-speed", "0"}, "a relative speed is above 0"},
        {{"output-size", "1920", "0"}, "an output size is two whole numbers"},
    };
    for (const auto& r : refused) {
        Strings args = {"ctl"};
        args.insert(args.end(), r.set.begin(), r.set.end());
        EXPECT_EQ(run_host(args, env, &out, &err), 1) << r.set[0];
        EXPECT_NE(err.find(r.says), std::string::npos) << err;
    }
    EXPECT_EQ(Ctl({"get", "button2-shortcut"}, &out), 0);
    EXPECT_EQ(out, "ctrl+z\n");  // a refusal changed nothing
    EXPECT_EQ(Ctl({"save"}, &out), 0);
    std::ifstream file(config + "/Tablet_Settings");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("# mine\n", 0), 0u) << text;
    for (const auto& c : cases)
        EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << text;
}

TEST_F(CtlTest, DesktopSettingsNeedAHostThatAppliesThem) {
    StartHost(0.3, 0);
    std::string out, err;
    EXPECT_EQ(run_host({"ctl", "rotation", "180"}, env, &out, &err), 1);
    EXPECT_EQ(err,
              "quorvane ctl: the device refused rotation 180: this host applies no desktop "
              "settings (run does, and events --apply-desktop-settings)\n");
    EXPECT_EQ(run_host({"ctl", "get", "rotation"}, env, &out, &err), 1);
    EXPECT_EQ(err,
              "quorvane ctl: this host applies no desktop settings (run does, and events "
              "--apply-desktop-settings)\n");
    // And the messages are the add-on's own.
    Placed p = next_position(*host);
    EXPECT_EQ(p.x, p.tabletX);
    EXPECT_EQ(p.y, p.tabletY);
}

// A serial line that hangs up with the tip down: the press is released.
TEST_F(CtlTest, HangUpWhilePressedIsReleased) {
    StartHost(0.6, 1);
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"DOWN 1"}));
    graphire->HangUp();
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"UP 0"}));
}

TEST_F(CtlTest, DoubleClickButtonFromCtl) {
    StartHost(0, 0);
    EXPECT_EQ(Ctl({"button1", "8"}), 0);
    Hold(0.6, 1);
    EXPECT_EQ(read_buttons(*host, 4, 5000),
              Strings({"DOWN 8", "UP 0", "DOWN 1 clicks=2", "UP 0 clicks=2"}));
    Hold(0, 0);
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"UP 0"}));
}

// A negative pause is refused and the pause stays; 0 is the shortest pause, not a
// spin. Either way SIGTERM still ends the host at once (TearDown).
TEST_F(CtlTest, SnoozeOutsideItsRange) {
    StartHost(0, 0);
    std::string out;
    std::string err;
    EXPECT_EQ(run_host({"ctl", "snooze", "-1"}, env, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "quorvane ctl: the device refused snooze -1: a pause is not negative\n");
    EXPECT_EQ(Ctl({"snooze", "0"}, &out), 0);
    EXPECT_EQ(out, "the device took snooze 0, and runs with snooze 1000\n");
    EXPECT_EQ(Ctl({"snooze", "5"}, &out), 0);
    EXPECT_EQ(out, "the device took snooze 5, and runs with snooze 1000\n");
    EXPECT_EQ(Ctl({"snooze", "2000"}, &out), 0);
    EXPECT_EQ(out, "the device took snooze 2000\n");
    EXPECT_EQ(Ctl({"threshold", "-1"}, &out), 0);
    EXPECT_EQ(out,
              "the device took threshold -1 (below 0: the tip counts as pressed whenever the "
              "tablet says it touches, at any pressure)\n");
    EXPECT_EQ(Ctl({"snooze", "2000000000"}), 0);
    Hold(0.6, 1);
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"DOWN 1"}));
}

TEST_F(CtlTest, PortSwitchMovesBetweenTablets) {
    sim::SerialTablet* penPartner = AddTablet(sim::kPenPartner, "/dev/ttyQ2");
    penPartner->SetPath({pen(100, 100, 0, 0)}, sim::SerialTablet::PathEnd::kHold);
    StartHost(0, 0);

    std::string out;
    EXPECT_EQ(Ctl({"port", "/dev/ttyQ2"}, &out), 0);
    EXPECT_EQ(out, "moved to /dev/ttyQ2: ~#CT-0405-R V1.3-5\n");
    EXPECT_EQ(Ctl({"model"}, &out), 0);
    EXPECT_EQ(out.rfind("~#CT", 0), 0u) << out;
    EXPECT_TRUE(penPartner->WaitForCommands(1, 2000000));

    // A port with no tablet: the device has none until a later switch brings one, and
    // ctl says so: the device takes any port, the model query after it tells.
    std::string err;
    EXPECT_EQ(run_host({"ctl", "port", "/dev/ttyQ9"}, env, &out, &err), 2);
    EXPECT_EQ(err, "quorvane ctl: moved to /dev/ttyQ9, but no tablet was found there\n");
    EXPECT_EQ(run_host({"ctl", "port", ""}, env, &out, &err), 2);
    EXPECT_EQ(Ctl({"model"}, &out), 0);
    EXPECT_EQ(out, "No tablet detected\n");
    EXPECT_EQ(Ctl({"port", "/dev/ports/serial3"}), 0);
    EXPECT_EQ(Ctl({"model"}, &out), 0);
    EXPECT_EQ(out, "~#ET-0405-C V1.1-2\n");
    Hold(0.6, 1);
    EXPECT_EQ(read_buttons(*host, 1, 5000), Strings({"DOWN 1"}));
}

// Detecting on a line whose peer stopped reading gives up at the first command, so
// the switch ends, the host keeps answering and a signal still ends it.
TEST_F(CtlTest, PortSwitchToALineThatTakesNothingLeavesTheHostAnswering) {
    test_support::JammedLine jammed;
    ASSERT_FALSE(jammed.Path().empty());
    Link("/dev/ttyQ8", jammed.Path());
    StartHost(0, 0);
    std::string out;
    EXPECT_EQ(Ctl({"port", "/dev/ttyQ8"}), 2);
    EXPECT_EQ(Ctl({"model"}, &out), 0);
    EXPECT_EQ(out, "No tablet detected\n");
    // TearDown: SIGTERM ends the host cleanly.
}

// What ctl sets is read back, and saved where the next host reads it, the file's own
// comments kept.
TEST_F(CtlTest, SettingsAreReadBackAndSaved) {
    const std::string mine = "# mine\nthreshold = 0.3\nbutton2 = 8\nthreshold = 0.35 # soft\n";
    WriteSettings(mine);
    StartHost(0, 0);
    auto saved = [&] {
        std::ifstream file(config + "/Tablet_Settings");
        return std::string((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    };
    // Nothing changed through ctl: nothing to save, and the file stays byte for byte.
    std::string out;
    EXPECT_EQ(Ctl({"save"}, &out), 0);
    EXPECT_EQ(out,
              "nothing to save: no setting was changed through ctl (ctl save --all writes every "
              "running value)\n");
    EXPECT_EQ(saved(), mine);
    EXPECT_EQ(Ctl({"threshold", "0.4"}), 0);
    EXPECT_EQ(Ctl({"button4", "1"}), 0);
    EXPECT_EQ(Ctl({"get"}, &out), 0);
    EXPECT_EQ(out,
              "port = /dev/ports/serial3\nsnooze = 10000\nthreshold = 0.4\nbutton1 = 1\n"
              "button2 = 8\nbutton4 = 1\nwake = poll\n");
    EXPECT_EQ(Ctl({"get", "threshold"}, &out), 0);
    EXPECT_EQ(out, "0.4\n");
    EXPECT_EQ(Ctl({"get", "--origins"}, &out), 0);
    EXPECT_EQ(out,
              "port = /dev/ports/serial3  # default\nsnooze = 10000  # default\n"
              "threshold = 0.4  # set by ctl\nbutton1 = 1  # default\n"
              "button2 = 8  # from the file\nbutton4 = 1  # set by ctl\nwake = poll  # default\n");
    // Only what ctl set is saved, in the line that counts, its comment kept.
    EXPECT_EQ(Ctl({"save"}, &out), 0);
    EXPECT_EQ(out, "saved threshold, button4 in " + config +
                       "/Tablet_Settings; every other line stays as it was\n");
    std::string text = saved();
    EXPECT_EQ(text, "# mine\nthreshold = 0.3\nbutton2 = 8\nthreshold = 0.4 # soft\nbutton4 = 1\n");
    EXPECT_EQ(Ctl({"save"}, &out), 0);
    EXPECT_EQ(out, config + "/Tablet_Settings already holds threshold, button4 as they run\n");
    // --all: every running value.
    EXPECT_EQ(Ctl({"save", "--all"}, &out), 0);
    text = saved();
    EXPECT_EQ(text,
              "# mine\nthreshold = 0.3\nbutton2 = 8\nthreshold = 0.4 # soft\nbutton4 = 1\n"
              "port = /dev/ports/serial3\nsnooze = 10000\nbutton1 = 1\nwake = poll\n");

    // A button the file could not hold is not saved, and the file stays.
    EXPECT_EQ(Ctl({"button1", "64"}), 0);
    std::string err;
    EXPECT_EQ(run_host({"ctl", "save"}, env, &out, &err), 1);
    EXPECT_EQ(err, "quorvane ctl: nothing saved: button1 is 64, and the file takes 0 to 15\n");
    std::ifstream again(config + "/Tablet_Settings");
    EXPECT_EQ(
        std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
        text);
}

// A port given for one run is never saved, even by --all: the file keeps its own.
TEST_F(CtlTest, AOneRunPortIsNeverSaved) {
    WriteSettings("port = /dev/ttyS9\n");
    StartHost(0, 0, {"events", "--port", "/dev/ports/serial3"});
    std::string out;
    EXPECT_EQ(Ctl({"get", "--origins", "port"}, &out), 0);
    EXPECT_EQ(out, "/dev/ports/serial3  # the command line's, this run's alone\n");
    EXPECT_EQ(Ctl({"save", "--all"}, &out), 0);
    std::ifstream file(config + "/Tablet_Settings");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "port = /dev/ttyS9\nsnooze = 10000\nthreshold = 0.15\nbutton1 = 1\nbutton2 = 2\n"
              "button4 = 4\nwake = poll\n");
}

TEST_F(E2eTest, CtlWithoutAHostSaysSo) {
    std::string out, err;
    Strings args = {"ctl", "model"};
    EXPECT_NE(run_host(args, env, &out, &err), 0);
    EXPECT_NE(err.find("no host"), std::string::npos) << err;
}

}  // namespace
}  // namespace e2e
