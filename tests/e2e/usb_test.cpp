// The quorvane binary over a simulated USB tablet. The tablet lives in the host's own
// process (events --sim-usb), since a simulated node is served only where it was
// made; the script decides what it sends and when it is pulled out.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "E2eFixture.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

class UsbE2eTest : public E2eTest {
protected:
    // The script's file; the host is pointed at it with --sim-usb.
    std::string WriteScript(const std::string& text) {
        std::string path = root + "/tablet.script";
        std::ofstream(path) << text;
        return path;
    }

    // x (or y) of a message, back in the USB tablet's units: 10207 by 7423 of them.
    static long Units(const std::string& line, const char* field = "x") {
        double size = std::string(field) == "y" ? 7423 : 10207;
        return std::lround(std::strtod(json_field(line, field).c_str(), nullptr) * size);
    }
    static float Number(const std::string& line, const char* field) {
        return std::strtof(json_field(line, field).c_str(), nullptr);
    }
};

// Hover in, press, a stroke to the right, lift; then a puck turning its wheel forward
// and back; then away.
const char kStroke[] =
    "away x5\n"
    "stylus 3000 3000 0 0 x10\n"
    "stylus 3000 3000 300 1 x10\n"
    "%STROKE%"
    "stylus 5000 3000 300 1 x5\n"
    "stylus 5000 3000 0 0 x10\n"
    "puck 6000 4000 0 0 x10\n"
    "puck 6000 4000 1 0 x5\n"
    "puck 6000 4000 0 0 x10\n"
    "puck 6000 4000 -1 0 x5\n"
    "puck 6000 4000 0 0 x10\n"
    "away x5\n";

std::string stroke_script() {
    std::string stroke;
    for (int i = 1; i <= 20; i++)
        stroke += "stylus " + std::to_string(3000 + 100 * i) + " 3000 300 1\n";
    std::string script = kStroke;
    script.replace(script.find("%STROKE%"), 8, stroke);
    return script;
}

TEST_F(UsbE2eTest, EventsPrintTheScriptedUsbStrokeAndTheWheel) {
    WriteSettings("port = usb\n");
    HostProcess host({"events", "--sim-usb", WriteScript(stroke_script())}, env);
    ASSERT_TRUE(host.Started());

    // Everything up to the wheel turned back, then until the host falls quiet.
    Strings lines;
    std::string line;
    bool back = false;
    while (host.ReadLine(&line, back ? 1000 : 15000)) {
        lines.push_back(line);
        back |= json_field(line, "what") == "B_MOUSE_WHEEL_CHANGED" &&
                Number(line, "be:wheel_delta_y") < 0;
    }
    ASSERT_TRUE(back) << host.Stderr();

    // The stroke: hover, one press and release, moves to the right while pressed.
    Strings buttons;
    for (const std::string& l : lines) {
        std::string summary = button_summary(l);
        if (!summary.empty())
            buttons.push_back(summary);
    }
    EXPECT_EQ(buttons, Strings({"DOWN 1", "UP 0"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(json_field(lines[0], "what"), "B_MOUSE_MOVED");
    EXPECT_EQ(Units(lines[0]), 3000);
    EXPECT_EQ(Units(lines[0], "y"), 3000);
    EXPECT_EQ(json_field(lines[0], "x"), json_field(lines[0], "be:tablet_x"));
    EXPECT_EQ(Number(lines[0], "be:tablet_pressure"), 0.0f);

    size_t down = 0, up = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        std::string what = json_field(lines[i], "what");
        if (what == "B_MOUSE_DOWN")
            down = i;
        if (what == "B_MOUSE_UP")
            up = i;
    }
    ASSERT_LT(down, up);
    // 300 of 512 is above the threshold of 0.15: rescaled from there.
    EXPECT_NEAR(Number(lines[down], "be:tablet_pressure"), (300.0 / 512 - 0.15) / 0.85, 1e-6);
    long lastX = Units(lines[down]);
    int strokeMoves = 0;
    for (size_t i = down + 1; i < up; i++) {
        ASSERT_EQ(json_field(lines[i], "what"), "B_MOUSE_MOVED") << lines[i];
        EXPECT_EQ(json_field(lines[i], "buttons"), "1");
        EXPECT_GE(Units(lines[i]), lastX);
        lastX = Units(lines[i]);
        strokeMoves++;
    }
    EXPECT_GT(strokeMoves, 3);
    EXPECT_EQ(lastX, 5000);

    // The puck: wheel messages forward, then back. Each of the five reports each way
    // counts once, however the passes fall between them.
    double wheelForward = 0, wheelBack = 0;
    for (size_t i = up + 1; i < lines.size(); i++) {
        std::string what = json_field(lines[i], "what");
        if (what != "B_MOUSE_WHEEL_CHANGED")
            continue;
        double delta = Number(lines[i], "be:wheel_delta_y");
        EXPECT_TRUE(delta > 0 ? wheelBack == 0 : wheelForward > 0)
            << "forward after back: " << lines[i];
        (delta > 0 ? wheelForward : wheelBack) += delta;
        EXPECT_EQ(json_field(lines[i], "be:wheel_delta_x"), "0");
        EXPECT_EQ(json_field(lines[i], "buttons"), "0");
    }
    // Whole notches both ways.
    EXPECT_EQ(wheelForward, 5.0);
    EXPECT_EQ(wheelBack, -5.0);

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
}

// The first USB tablet: its 7-byte reports over its own area, the tip from the
// pressure, the side switch as the second button, and the eraser end marked as the
// other forms mark it, so that its touch is the eraser's.
TEST_F(UsbE2eTest, EventsOfTheFirstUsbTabletTellTipSideSwitchAndEraser) {
    WriteSettings("port = usb\n");
    HostProcess host({"events", "--sim-usb",
                      WriteScript("model PenPartner\n"
                                  "stylus 1260 945 0 0 x10\n"     // hovering a quarter in
                                  "stylus 2520 945 127 1 x10\n"   // the tip down
                                  "stylus 2520 945 0 0 x10\n"     // and up
                                  "stylus 3780 2835 0 2 x10\n"    // the side switch
                                  "stylus 3780 2835 0 0 x10\n"    //
                                  "stylus 3780 2835 0 4 x10\n"    // the eraser end hovers
                                  "stylus 3780 2835 127 5 x10\n"  // and touches
                                  "stylus 3780 2835 0 0 x10\n")},
                     env);
    ASSERT_TRUE(host.Started());
    Strings lines;
    Strings buttons = read_buttons(host, 7, 15000, &lines);
    ASSERT_EQ(buttons, Strings({"DOWN 1", "UP 0", "DOWN 2", "UP 0", "DOWN 4", "DOWN 5", "UP 0"}))
        << host.Stderr();
    ASSERT_FALSE(lines.empty());
    auto near = [](const std::string& line, double x, double y) {
        return std::fabs(Number(line, "x") - x) < 1e-6 && std::fabs(Number(line, "y") - y) < 1e-6;
    };
    EXPECT_TRUE(near(lines[0], 1260.0 / 5041, 945.0 / 3781)) << lines[0];
    std::vector<std::string> downs;
    for (const std::string& l : lines) {
        if (json_field(l, "what") == "B_MOUSE_DOWN")
            downs.push_back(l);
    }
    ASSERT_EQ(downs.size(), 4u);
    EXPECT_TRUE(near(downs[0], 2520.0 / 5041, 945.0 / 3781)) << downs[0];
    // The touch at no force yet, 127 of 255, is above the threshold of 0.15.
    EXPECT_NEAR(Number(downs[0], "be:tablet_pressure"), (127.0 / 255 - 0.15) / 0.85, 1e-6);
    EXPECT_TRUE(near(downs[1], 3780.0 / 5041, 2835.0 / 3781)) << downs[1];
    EXPECT_EQ(json_field(downs[2], "be:tablet_eraser"), "");
    EXPECT_EQ(json_field(downs[3], "be:tablet_eraser"), "true") << downs[3];
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
}

size_t count_lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(UsbE2eTest, TabletPulledOutWhileRunningIsSaidOnceAndStopStillEnds) {
    WriteSettings("port = usb\n");
    std::string script =
        "stylus 4000 4000 0 0 x5\n"
        "stylus 4000 4000 400 1 x10\n"
        "stylus 4000 4000 0 0 x10\n"
        "idle 500\n"  // polls that wait and find nothing: no fault
        "unplug\n";
    HostProcess host({"events", "--verbose", "--sim-usb", WriteScript(script)}, env);
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(read_buttons(host, 2, 15000), Strings({"DOWN 1", "UP 0"})) << host.Stderr();

    // The reader's first failed poll after the unplug is logged...
    auto unplugged = [&] { return host.Stderr().find("\n-1\n") != std::string::npos; };
    for (int i = 0; i < 500 && !unplugged(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(unplugged()) << host.Stderr();
    // ...and the failures that follow, one every pass, are not: half a second holds
    // some fifty of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string err = host.Stderr();
    EXPECT_LT(count_lines(err), 10u) << err;
    EXPECT_EQ(err.find("\n-1\n"), err.rfind("\n-1\n")) << err;

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
}

// Pulled out with the tip down: the press is released, not left held.
TEST_F(UsbE2eTest, TabletPulledOutWhilePressedIsReleased) {
    WriteSettings("port = usb\n");
    std::string script =
        "stylus 4000 4000 0 0 x5\n"
        "stylus 4000 4000 400 1 x10\n"
        "unplug\n";
    HostProcess host({"events", "--sim-usb", WriteScript(script)}, env);
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(read_buttons(host, 2, 15000), Strings({"DOWN 1", "UP 0"})) << host.Stderr();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
}

TEST_F(UsbE2eTest, CtlUsbSwitchesARunningHostToTheUsbTablet) {
    sim::SerialTablet* graphire = AddTablet(sim::kGraphire);
    graphire->SetPath({pen(400, 400, 0, 0)}, sim::SerialTablet::PathEnd::kHold);
    std::string script =
        "stylus 7000 2000 0 0 x10\n"
        "stylus 7000 2000 400 1 x10\n"
        "stylus 7000 2000 0 0 x10\n";
    HostProcess host({"events", "--sim-usb", WriteScript(script)}, env);
    ASSERT_TRUE(host.Started());
    std::string out;
    for (int i = 0; i < 200 && Ctl({"model"}, &out) != 0; i++)
        usleep(20000);
    ASSERT_EQ(out, "~#ET-0405-C V1.1-2\n") << host.Stderr();

    // The switch finds the USB tablet, which starts its script when first polled.
    EXPECT_EQ(Ctl({"usb"}, &out), 0) << host.Stderr();
    EXPECT_EQ(out, "moved to usb: USB Pen Tablet\n");
    EXPECT_EQ(Ctl({"model"}, &out), 0);
    EXPECT_EQ(out, "USB Pen Tablet\n");
    Strings lines;
    EXPECT_EQ(read_buttons(host, 2, 10000, &lines), Strings({"DOWN 1", "UP 0"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Units(lines.back()), 7000);

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
}

TEST_F(UsbE2eTest, DemoUsbRunsOnItsOwn) {
    std::string out, err;
    EXPECT_EQ(run_host({"demo", "--usb", "--count", "20"}, env, &out, &err), 0) << err;
    EXPECT_EQ(count_lines(out), 20u);
    EXPECT_NE(err.find("Found Wacom tablet at /dev/bus/usb/0/1"), std::string::npos) << err;
    EXPECT_NE(err.find("Tablet model: USB Pen Tablet"), std::string::npos) << err;
}

// A host killed while it served its simulated tablet leaves the node behind; the next
// run takes its place rather than refuse.
TEST_F(UsbE2eTest, NodeLeftByAKilledHostDoesNotBlockTheNextRun) {
    WriteSettings("port = usb\n");
    std::string script = WriteScript(
        "stylus 4000 4000 0 0 x5\n"
        "stylus 4000 4000 400 1 x10\n"
        "stylus 4000 4000 0 0 x10\n");
    {
        HostProcess killed({"events", "--sim-usb", script}, env);
        ASSERT_TRUE(killed.Started());
        EXPECT_EQ(read_buttons(killed, 2, 15000), Strings({"DOWN 1", "UP 0"})) << killed.Stderr();
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait(5000), 128 + SIGKILL);
    }
    ASSERT_EQ(access((root + "/dev/bus/usb/0/1").c_str(), F_OK), 0) << "the node is left";

    HostProcess next({"events", "--sim-usb", script}, env);
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(read_buttons(next, 2, 15000), Strings({"DOWN 1", "UP 0"})) << next.Stderr();
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(5000), 0) << next.Stderr();
}

// When the simulated tablet cannot be plugged in, the line says why and what to do.
TEST_F(UsbE2eTest, SimUsbSaysWhyItCannotPlugTheTabletIn) {
    WriteSettings("port = usb\n");
    std::string script = WriteScript("stylus 4000 4000 0 0 x5\nstylus 4000 4000 400 1 x2000\n");
    std::string out, err;
    {
        // The node is served by another running host.
        HostProcess serving({"events", "--sim-usb", script}, env);
        ASSERT_TRUE(serving.Started());
        EXPECT_EQ(read_buttons(serving, 1, 15000), Strings({"DOWN 1"})) << serving.Stderr();
        EXPECT_EQ(run_host({"events", "--sim-usb", script}, env, &out, &err), 1);
        EXPECT_NE(err.find("cannot plug the simulated USB tablet in at " + root +
                           "/dev/bus/usb/0/1: another running quorvane serves"),
                  std::string::npos)
            << err;
        serving.Signal(SIGTERM);
        EXPECT_EQ(serving.Wait(5000), 0) << serving.Stderr();
    }
    // A device root where no directory can be made: the system's reason.
    std::string blocked = root + "/blocked";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    test_support::write_file(blocked + "/dev");
    std::vector<std::string> elsewhere = env;
    elsewhere.push_back("QUORVANE_DEV_ROOT=" + blocked);
    EXPECT_EQ(run_host({"events", "--sim-usb", script}, elsewhere, &out, &err), 1);
    EXPECT_NE(err.find(": Not a directory; QUORVANE_DEV_ROOT must be a directory you may write"),
              std::string::npos)
        << err;
}

TEST_F(UsbE2eTest, SimUsbRefusesWhatIsNotAScript) {
    struct Case {
        std::string script;
        const char* message;
    };
    std::vector<Case> cases = {
        {"stylus 1 2 3\n", "line 1: stylus needs X Y PRESSURE BUTTONS"},
        {"away\nhover 1 2\n", "line 2: unknown step \"hover\""},
        {"puck 1 2 3 0 x0\n", "expected xN, not \"x0\""},
    };
    std::string repeated;
    for (int i = 0; i < 30; i++)
        repeated += "stylus 1 2 3 0 x1000000\n";
    // Past a limit: no overflow, no allocation without end.
    cases.push_back({"idle 44444444444444444\n", "line 1: idle lasts at most 3600000 ms"});
    cases.push_back({repeated, "line 2: the script has more than 1000000 steps"});
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run_host({"events", "--sim-usb", WriteScript(c.script)}, env, &out, &err), 65);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    std::string out, err;
    EXPECT_EQ(run_host({"events", "--sim-usb", "/dev/zero"}, env, &out, &err), 65);
    EXPECT_NE(err.find("/dev/zero: line 1: the script is longer than 1048576 bytes"),
              std::string::npos)
        << err;
    EXPECT_EQ(run_host({"events", "--sim-usb", root + "/missing"}, env, &out, &err), 66);
    EXPECT_NE(err.find("cannot read the USB script"), std::string::npos) << err;
}

}  // namespace
}  // namespace e2e
