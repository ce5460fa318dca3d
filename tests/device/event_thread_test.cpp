#include <gtest/gtest.h>
#include <unistd.h>

#include <InterfaceDefs.h>
#include <platform/Clock.h>
#include <platform/InputServer.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Tablet.h"
#include "TabletDevice.h"

namespace {

// Time advances only when the code under test sleeps or a step says so.
class FakeClock : public platform::Clock {
public:
    bigtime_t now = 1000000;
    bigtime_t Now() override { return now; }
    void Sleep(bigtime_t us) override { now += us; }
};

// One pass's tablet state. `after` is the time that passes before the pass.
struct Step {
    int32 buttons = 0;
    float pressure = 0.5f;
    BPoint point = BPoint(0.25f, 0.5f);
    float wheelY = 0;
    bigtime_t after = 0;
    BPoint tilt = B_ORIGIN;
    float threshold = 0.15f;
    bool lost = false;         // the tablet was found gone before this pass
    bool namedEraser = false;  // the report names the eraser end outright
};

// Past its last step the tablet reports what a stopped tablet does: out of reach,
// nothing pressed, the pen where it was.
class ScriptedTablet : public Tablet {
public:
    ScriptedTablet(std::vector<Step> steps, FakeClock* clock)
        : Tablet("scripted"), fSteps(std::move(steps)), fClock(clock) {
        if (!fSteps.empty())
            fStopped.point = fSteps.back().point;
        fStopped.pressure = 0;
    }

    int32 Update() override {
        fArrived = false;
        fIndex++;
        if (fIndex >= static_cast<int>(fSteps.size()))
            return 0;  // the last pass after the loop ends
        fClock->now += Current().after;
        if (fIndex + 1 == static_cast<int>(fSteps.size()))
            STabletDevice::fActive = false;  // the script ends after this pass
        return 0;
    }
    // Woken by reports, each step is a report of its own that arrives just after the
    // pass before it: not there when the pass ends, there (with its release) when the
    // thread looks again.
    bool ReportWaiting() override {
        if (fArrived)
            return true;
        fArrived = true;
        release_sem(STabletDevice::fReports);
        return false;
    }
    BPoint Point() override { return Current().point; }
    BPoint Tilt() override { return Current().tilt; }
    int32 Buttons() override { return Current().buttons; }
    float Threshold() override { return Current().threshold; }
    float Pressure() override { return Current().pressure; }
    float WheelY() override { return Current().wheelY; }
    bool Lost() override { return Current().lost; }
    bool Eraser() override { return Current().namedEraser; }

    int fIndex = -1;        // the pass being run
    bool fArrived = false;  // the next step's report is there

private:
    const Step& Current() const {
        return fIndex < static_cast<int>(fSteps.size()) ? fSteps.at(static_cast<size_t>(fIndex))
                                                        : fStopped;
    }
    std::vector<Step> fSteps;
    Step fStopped;
    FakeClock* fClock;
};

struct Recorded {
    int pass;
    std::unique_ptr<BMessage> message;
};

class RecordingServer : public platform::InputServer {
public:
    status_t RegisterDevices(BInputServerDevice*, input_device_ref**) override { return B_OK; }
    status_t EnqueueMessage(BInputServerDevice*, BMessage* message) override {
        messages.push_back(
            {tablet != nullptr ? tablet->fIndex : -1, std::unique_ptr<BMessage>(message)});
        return B_OK;
    }
    ScriptedTablet* tablet = nullptr;
    std::vector<Recorded> messages;
};

// "pass WHAT buttons", plus " eraser" and " clicks=2" where present.
std::string describe(const Recorded& r) {
    const BMessage& m = *r.message;
    std::string what = m.what == B_MOUSE_DOWN            ? "DOWN"
                       : m.what == B_MOUSE_UP            ? "UP"
                       : m.what == B_MOUSE_MOVED         ? "MOVE"
                       : m.what == B_MOUSE_WHEEL_CHANGED ? "WHEEL"
                                                         : "?";
    int32 buttons = -1;
    m.FindInt32("buttons", &buttons);
    std::string text = std::to_string(r.pass) + " " + what + " " + std::to_string(buttons);
    bool eraser;
    if (m.FindBool("be:tablet_eraser", &eraser) == B_OK)
        text += eraser ? " eraser" : " eraser=false";
    int32 clicks;
    if (m.FindInt32("clicks", &clicks) == B_OK)
        text += " clicks=" + std::to_string(clicks);
    return text;
}

float float_field(const BMessage& m, const char* name) {
    float value = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(m.FindFloat(name, &value), B_OK) << name;
    return value;
}

class EventThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_clock(&clock);
        platform::set_input_server(&server);
        platform::set_click_speed(500000);
        STabletDevice::fLock = new BLocker("Tablet Device Lock");
        STabletDevice::fWake = create_sem(0, "Tablet Device Wake");
        STabletDevice::fReports = create_sem(0, "Tablet Device Reports");
        STabletDevice::fWakeMode = WakeMode::kPoll;
        STabletDevice::fSnooze = 10000;
        STabletDevice::fButton1 = 1;
        STabletDevice::fButton2 = 2;
        STabletDevice::fButton4 = 4;
        STabletDevice::fKilled = false;
    }
    void TearDown() override {
        platform::set_input_server(nullptr);
        platform::set_clock(nullptr);
        delete STabletDevice::fLock;
        STabletDevice::fLock = nullptr;
        delete_sem(STabletDevice::fWake);
        STabletDevice::fWake = -1;
        delete_sem(STabletDevice::fReports);
        STabletDevice::fReports = -1;
        STabletDevice::fWakeMode = WakeMode::kPoll;
        STabletDevice::fTablet = nullptr;
    }

    // Runs the event thread's function on this thread over the script.
    std::vector<std::string> Run(std::vector<Step> steps) {
        tablet = std::make_unique<ScriptedTablet>(std::move(steps), &clock);
        server.tablet = tablet.get();
        server.messages.clear();
        STabletDevice::fTablet = tablet.get();
        STabletDevice::fActive = true;
        STabletDevice::fValid = true;
        EXPECT_EQ(STabletDevice::tablet_thread(&device), 0);
        std::vector<std::string> out;
        for (const Recorded& r : server.messages)
            out.push_back(describe(r));
        return out;
    }

    const BMessage& Message(size_t i) { return *server.messages.at(i).message; }

    FakeClock clock;
    RecordingServer server;
    BInputServerDevice device;
    std::unique_ptr<ScriptedTablet> tablet;
};

using Strings = std::vector<std::string>;

TEST_F(EventThreadTest, PositionMessageFieldsInOrder) {
    platform::set_modifiers(0x12);
    Step step;
    step.point = BPoint(0.25f, 0.75f);
    step.tilt = BPoint(-5, 7);
    step.pressure = 0.575f;
    step.threshold = 0.15f;
    EXPECT_EQ(Run({step}), Strings({"0 MOVE 0"}));
    platform::set_modifiers(0);

    const BMessage& m = Message(0);
    const char* names[] = {"when",
                           "buttons",
                           "x",
                           "y",
                           "be:tablet_x",
                           "be:tablet_y",
                           "be:tablet_tilt_x",
                           "be:tablet_tilt_y",
                           "be:tablet_pressure",
                           "modifiers"};
    type_code types[] = {B_INT64_TYPE, B_INT32_TYPE, B_FLOAT_TYPE, B_FLOAT_TYPE, B_FLOAT_TYPE,
                         B_FLOAT_TYPE, B_FLOAT_TYPE, B_FLOAT_TYPE, B_FLOAT_TYPE, B_INT32_TYPE};
    ASSERT_EQ(m.CountNames(B_ANY_TYPE), 10);
    for (int32 i = 0; i < 10; i++) {
        const char* name;
        type_code type;
        ASSERT_EQ(m.GetInfo(B_ANY_TYPE, i, &name, &type), B_OK);
        EXPECT_STREQ(name, names[i]);
        EXPECT_EQ(type, types[i]) << names[i];
    }
    int64 when;
    m.FindInt64("when", &when);
    EXPECT_EQ(when, 1000000);  // the first pass runs before any pause
    EXPECT_EQ(float_field(m, "x"), 0.25f);
    EXPECT_EQ(float_field(m, "be:tablet_y"), 0.75f);
    EXPECT_EQ(float_field(m, "be:tablet_tilt_x"), -5.0f);
    // (P - T) / (1 - T) in double precision, stored as float.
    EXPECT_EQ(float_field(m, "be:tablet_pressure"),
              static_cast<float>((static_cast<double>(0.575f) - 0.15f) /
                                 (1.0 - static_cast<double>(0.15f))));
    int32 mods;
    m.FindInt32("modifiers", &mods);
    EXPECT_EQ(mods, 0x12);
}

TEST_F(EventThreadTest, WheelMessageFieldsInOrder) {
    Step step;
    step.wheelY = -0.5f;
    step.buttons = 1;
    EXPECT_EQ(Run({step}), Strings({"0 WHEEL 1"}));
    const BMessage& m = Message(0);
    const char* names[] = {"when", "buttons", "be:wheel_delta_x", "be:wheel_delta_y", "modifiers"};
    ASSERT_EQ(m.CountNames(B_ANY_TYPE), 5);
    for (int32 i = 0; i < 5; i++) {
        const char* name;
        m.GetInfo(B_ANY_TYPE, i, &name, nullptr);
        EXPECT_STREQ(name, names[i]);
    }
    EXPECT_EQ(float_field(m, "be:wheel_delta_x"), 0.0f);
    EXPECT_EQ(float_field(m, "be:wheel_delta_y"), -0.5f);
}

TEST_F(EventThreadTest, ThresholdDecidesTheTip) {
    Step atThreshold;
    atThreshold.buttons = 1;
    atThreshold.pressure = 0.15f;
    EXPECT_EQ(Run({atThreshold}), Strings({"0 DOWN 1", "1 UP 0"}));
    EXPECT_EQ(float_field(Message(0), "be:tablet_pressure"), 0.0f);

    Step below = atThreshold;
    below.pressure = std::nextafter(0.15f, 0.0f);
    Step belowMoved = below;
    belowMoved.point = BPoint(0.3f, 0.5f);
    EXPECT_EQ(Run({below, belowMoved}), Strings({"0 MOVE 0", "1 MOVE 0"}));
    EXPECT_EQ(float_field(Message(1), "be:tablet_pressure"), 0.0f);

    Step zero;
    zero.buttons = 1;
    zero.threshold = 0;
    zero.pressure = 0.001f;
    Step zeroMoved = zero;
    zeroMoved.point = BPoint(0.3f, 0.5f);
    EXPECT_EQ(Run({zero, zeroMoved}), Strings({"0 DOWN 1", "1 MOVE 1", "2 UP 0"}));
    EXPECT_EQ(float_field(Message(1), "be:tablet_pressure"), 0.001f);

    // Only the tip is subject to the threshold.
    Step sideButton;
    sideButton.buttons = 2;
    sideButton.pressure = 0;
    EXPECT_EQ(Run({sideButton}), Strings({"0 DOWN 2", "1 UP 0"}));

    Step nanPressure = atThreshold;
    nanPressure.pressure = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Run({nanPressure}), Strings({"0 MOVE 0"}));
}

// The pressure follows the tablet's reading, not the tip: a tablet that still reads some
// pressure as the tip goes up sends the up and the moves after it with buttons 0 and
// that pressure, as the man page says.
TEST_F(EventThreadTest, PressureAfterTheTipGoesUpIsTheTabletsReading) {
    Step pressed;
    pressed.buttons = 1;
    pressed.pressure = 0.5f;
    Step lifted = pressed;
    lifted.buttons = 0;
    lifted.pressure = 0.3f;
    Step settled = lifted;
    settled.pressure = 0.1f;  // at or below the threshold: 0
    EXPECT_EQ(Run({pressed, lifted, lifted, settled}),
              Strings({"0 DOWN 1", "1 UP 0", "2 MOVE 0", "3 MOVE 0"}));
    float expected = static_cast<float>((static_cast<double>(0.3f) - 0.15f) /
                                        (1.0 - static_cast<double>(0.15f)));
    EXPECT_EQ(float_field(Message(1), "be:tablet_pressure"), expected);
    EXPECT_EQ(float_field(Message(2), "be:tablet_pressure"), expected);
    EXPECT_EQ(float_field(Message(3), "be:tablet_pressure"), 0.0f);
}

TEST_F(EventThreadTest, ButtonMapping) {
    struct Case {
        int32 tabletButtons;
        int32 map1, map2, map4;
        Strings expected;
    } cases[] = {
        // Each ends with the release that the thread's end sends.
        {1, 1, 2, 4, {"0 DOWN 1", "1 UP 0"}},
        {2, 1, 2, 4, {"0 DOWN 2", "1 UP 0"}},
        {4, 1, 2, 4, {"0 DOWN 4", "1 UP 0"}},
        {2, 1, 0, 4, {"0 MOVE 0"}},            // silenced: no button message
        {3, 1, 1, 4, {"0 DOWN 1", "1 UP 0"}},  // the same value from two buttons
        {8, 1, 2, 4, {"0 MOVE 0"}},            // bit 8 is not mapped
        {6, 1, 16, 32, {"0 DOWN 48", "1 UP 0"}},
    };
    for (const Case& c : cases) {
        STabletDevice::fButton1 = c.map1;
        STabletDevice::fButton2 = c.map2;
        STabletDevice::fButton4 = c.map4;
        Step step;
        step.buttons = c.tabletButtons;
        EXPECT_EQ(Run({step}), c.expected) << "tablet buttons " << c.tabletButtons;
    }
}

TEST_F(EventThreadTest, EraserRule) {
    auto run = [&](std::vector<int32> buttons) {
        std::vector<Step> steps;
        for (int32 b : buttons) {
            Step s;
            s.buttons = b;
            steps.push_back(s);
        }
        return Run(steps);
    };
    EXPECT_EQ(run({0, 4, 5}), Strings({"0 MOVE 0", "1 DOWN 4", "2 DOWN 5 eraser", "3 UP 0"}));
    EXPECT_EQ(run({0, 1, 5}), Strings({"0 MOVE 0", "1 DOWN 1", "2 DOWN 5", "3 UP 0"}));
    // The release at the end is forced, not a second click: no double click.
    EXPECT_EQ(run({4, 5, 0, 5}),
              Strings({"0 DOWN 4", "1 DOWN 5 eraser", "2 UP 0", "3 DOWN 5 eraser", "4 UP 0"}));
    // A report that names the eraser (the 7-byte form's eraser bit) may touch in the
    // report that brings it: 0 to 5 is the eraser then, and only then.
    std::vector<Step> named(3);
    named[1].buttons = 5;
    named[1].namedEraser = true;
    EXPECT_EQ(Run(named), Strings({"0 MOVE 0", "1 DOWN 5 eraser", "2 UP 0"}));
    EXPECT_EQ(run({0, 5}), Strings({"0 MOVE 0", "1 DOWN 5", "2 UP 0"}));
    // Buttons going from 1 to 3 and back: two presses, no release until the end.
    EXPECT_EQ(run({1, 3, 1}), Strings({"0 DOWN 1", "1 DOWN 3", "2 DOWN 1", "3 UP 0"}));
}

// A tap: press at p, release at p after `gap` µs.
std::vector<Step> tap(BPoint p, bigtime_t before, bigtime_t hold = 0) {
    Step down;
    down.buttons = 1;
    down.point = p;
    down.after = before;
    Step up;
    up.point = p;
    up.after = hold;
    return {down, up};
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(EventThreadTest, DoubleClicks) {
    const BPoint p(0.5f, 0.5f);
    Step idle;
    idle.point = p;

    // Release to release within the click speed and 0.005 on both axes.
    EXPECT_EQ(Run(std::vector<Step>{idle} + tap(p, 0) + tap(BPoint(0.504f, 0.496f), 100000)),
              Strings({"0 MOVE 0", "1 DOWN 1", "2 UP 0", "3 DOWN 1", "4 UP 0", "4 DOWN 1 clicks=2",
                       "4 UP 0 clicks=2"}));
    // The first of the three goes out at the first release's point.
    EXPECT_EQ(float_field(Message(4), "x"), 0.5f);
    EXPECT_EQ(float_field(Message(5), "x"), 0.504f);

    // Too late: the second release is a plain one; a quick third tap starts afresh and
    // pairs with a quick fourth.
    EXPECT_EQ(
        Run(std::vector<Step>{idle} + tap(p, 0) + tap(p, 600000) + tap(p, 0) + tap(p, 100000)),
        Strings({"0 MOVE 0", "1 DOWN 1", "2 UP 0", "3 DOWN 1", "4 UP 0", "5 DOWN 1", "6 UP 0",
                 "7 DOWN 1", "8 UP 0", "8 DOWN 1 clicks=2", "8 UP 0 clicks=2"}));

    // Too far on either axis (0.005 is already too far).
    for (BPoint far : {BPoint(0.506f, 0.5f), BPoint(0.5f, 0.494f)}) {
        EXPECT_EQ(Run(std::vector<Step>{idle} + tap(p, 0) + tap(far, 0)),
                  Strings({"0 MOVE 0", "1 DOWN 1", "2 UP 0", "3 DOWN 1", "4 UP 0"}))
            << far.x << "," << far.y;
    }

    // Release to release is two pauses plus the wait before the second press: exactly
    // the click speed is too late, one microsecond less is in time.
    EXPECT_EQ(Run(std::vector<Step>{idle} + tap(p, 0) + tap(p, 500000 - 2 * 10000)),
              Strings({"0 MOVE 0", "1 DOWN 1", "2 UP 0", "3 DOWN 1", "4 UP 0"}));
    EXPECT_EQ(Run(std::vector<Step>{idle} + tap(p, 0) + tap(p, 500000 - 2 * 10000 - 1)).size(), 7u);
}

// The releases the driver makes for a tablet found gone (a few failed reads in one held
// stroke) are no clicks: a loss in the middle of a stroke and the real lift after it
// make no double click, and a loss never completes one.
TEST_F(EventThreadTest, ReleaseForALostTabletIsNoClick) {
    const BPoint p(0.5f, 0.5f);
    Step idle;
    idle.point = p;
    Step held;
    held.buttons = 1;
    held.point = p;
    Step lost = idle;
    lost.lost = true;
    EXPECT_EQ(Run({idle, held, lost, held, idle}),
              Strings({"0 MOVE 0", "1 DOWN 1", "2 UP 0", "3 DOWN 1", "4 UP 0"}));
    EXPECT_EQ(Run(std::vector<Step>{idle} + tap(p, 0) + std::vector<Step>{held, lost}),
              Strings({"0 MOVE 0", "1 DOWN 1", "2 UP 0", "3 DOWN 1", "4 UP 0"}));
    // The history starts afresh after a loss: two real taps still pair.
    EXPECT_EQ(Run(std::vector<Step>{idle, held, lost} + tap(p, 0) + tap(p, 0)).back(),
              "6 UP 0 clicks=2");
}

TEST_F(EventThreadTest, DoubleClickButton) {
    STabletDevice::fButton2 = 8;
    const BPoint p(0.5f, 0.5f);
    Step idle;
    idle.point = p;
    Step press = idle;
    press.buttons = 2;
    EXPECT_EQ(Run({idle, press, idle}),
              Strings({"0 MOVE 0", "1 DOWN 8", "1 UP 0", "1 DOWN 1 clicks=2", "1 UP 0 clicks=2",
                       "2 UP 0"}));

    // After a tip tap the press is tested against that tap's release.
    Step tip = idle;
    tip.buttons = 1;
    Step farPress = press;
    farPress.point = BPoint(0.6f, 0.5f);
    EXPECT_EQ(Run({idle, tip, idle, farPress}),
              Strings({"0 MOVE 0", "1 DOWN 1", "2 UP 0", "3 DOWN 8", "3 UP 8", "4 UP 0"}));
}

TEST_F(EventThreadTest, WheelTakesPrecedence) {
    Step wheel;
    wheel.wheelY = 1;
    Step wheelPressed = wheel;
    wheelPressed.buttons = 2;
    wheelPressed.point = BPoint(0.7f, 0.7f);
    Step still = wheelPressed;
    still.wheelY = 0;
    // The press made while the wheel turns is sent once it stops; the pen moved meanwhile
    // but each wheel message took the point, so no move follows.
    EXPECT_EQ(Run({wheel, wheelPressed, still, still}),
              Strings({"0 WHEEL 0", "1 WHEEL 2", "2 DOWN 2", "4 UP 0"}));
}

TEST_F(EventThreadTest, NaNCoordinatesBecomeZero) {
    Step step;
    step.point = BPoint(std::numeric_limits<float>::quiet_NaN(), 0.5f);
    EXPECT_EQ(Run({step}), Strings({"0 MOVE 0"}));
    EXPECT_EQ(float_field(Message(0), "x"), 0.0f);
    EXPECT_EQ(float_field(Message(0), "y"), 0.5f);
}

TEST_F(EventThreadTest, NothingChangedNothingSent) {
    Step step;
    step.point = B_ORIGIN;
    step.pressure = 0;
    EXPECT_EQ(Run({step, step, step}), Strings());
}

// Stopped with buttons down, the thread's last pass sends their release, at the
// pen's last point, from the tablet's stopped state; nothing held, nothing more.
TEST_F(EventThreadTest, EndingWithButtonsDownSendsTheirRelease) {
    Step held;
    held.buttons = 3;
    held.point = BPoint(0.4f, 0.6f);
    EXPECT_EQ(Run({held}), Strings({"0 DOWN 3", "1 UP 0"}));
    EXPECT_EQ(float_field(Message(1), "x"), 0.4f);
    EXPECT_EQ(float_field(Message(1), "be:tablet_pressure"), 0.0f);
    Step hovering = held;
    hovering.buttons = 0;
    EXPECT_EQ(Run({held, hovering}), Strings({"0 DOWN 3", "1 UP 0"}));
}

TEST_F(EventThreadTest, ButtonsHeldAtStartArePressed) {
    Step held;
    held.buttons = 1;
    EXPECT_EQ(Run({held, held}), Strings({"0 DOWN 1", "1 MOVE 1", "2 UP 0"}));
}

TEST_F(EventThreadTest, SnoozeIsTheConfiguredPause) {
    STabletDevice::fSnooze = 25000;
    Step a, b;
    b.point = BPoint(0.3f, 0.3f);
    EXPECT_EQ(Run({a, b}), Strings({"0 MOVE 0", "1 MOVE 0"}));
    int64 first, second;
    Message(0).FindInt64("when", &first);
    Message(1).FindInt64("when", &second);
    EXPECT_EQ(second - first, 25000);
}

TEST_F(EventThreadTest, InactiveOrInvalidAtStartReturnsAtOnce) {
    for (bool active : {false, true}) {
        ScriptedTablet untouched({Step()}, &clock);
        STabletDevice::fTablet = &untouched;
        STabletDevice::fActive = active;
        STabletDevice::fValid = !active;
        EXPECT_EQ(STabletDevice::tablet_thread(&device), 0);
        EXPECT_EQ(untouched.fIndex, -1);  // never updated
    }
}

int32 wait_to_be_killed(void*) {
    for (;;)
        pause();
    return 0;
}

TEST_F(EventThreadTest, KillsCompetingUsbMouseThreads) {
    thread_id mouse1 = spawn_thread(wait_to_be_killed, "USB Mouse 1", 10, nullptr);
    resume_thread(mouse1);
    Run({Step()});
    EXPECT_EQ(find_thread("USB Mouse 1"), B_NAME_NOT_FOUND);  // killed: no Mouse 2 yet
    wait_for_thread(mouse1, nullptr);
    EXPECT_FALSE(STabletDevice::fKilled);

    thread_id mouse2 = spawn_thread(wait_to_be_killed, "USB Mouse 2", 10, nullptr);
    resume_thread(mouse2);
    Run({Step()});
    EXPECT_EQ(find_thread("USB Mouse 2"), B_NAME_NOT_FOUND);
    EXPECT_TRUE(STabletDevice::fKilled);
    wait_for_thread(mouse2, nullptr);

    // From now on "USB Mouse 1" is left alone, also by a restarted thread.
    mouse1 = spawn_thread(wait_to_be_killed, "USB Mouse 1", 10, nullptr);
    resume_thread(mouse1);
    Run({Step(), Step()});
    EXPECT_EQ(find_thread("USB Mouse 1"), mouse1);
    kill_thread(mouse1);
    wait_for_thread(mouse1, nullptr);
}

// Every field of a message, in order, with its value. The stamp of the release at the
// end is left out: the script ends the thread inside its last pass, and a polling
// thread then sleeps out its pause, which Stop would have cut short.
std::string detail(const Recorded& r, size_t steps) {
    std::ostringstream text;
    text << describe(r);
    for (const BMessage::Field& field : r.message->Fields()) {
        if (field.name == "when" && r.pass == static_cast<int>(steps))
            continue;
        text << " " << field.name << "=";
        for (const BMessage::Value& value : field.values)
            std::visit([&](const auto& v) { text << v; }, value);
    }
    return text.str();
}

// The sequences of the tests above, each with the settings it ran under.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
    int32 button1 = 1, button2 = 2, button4 = 4;
    int32 snooze = 10000;
};

std::vector<Sequence> sequences() {
    auto buttons = [](std::vector<int32> values) {
        std::vector<Step> steps;
        for (int32 b : values) {
            Step s;
            s.buttons = b;
            steps.push_back(s);
        }
        return steps;
    };
    const BPoint p(0.5f, 0.5f);
    Step idle;
    idle.point = p;
    Step fields;
    fields.point = BPoint(0.25f, 0.75f);
    fields.tilt = BPoint(-5, 7);
    fields.pressure = 0.575f;
    Step wheel;
    wheel.wheelY = -0.5f;
    wheel.buttons = 1;
    Step atThreshold;
    atThreshold.buttons = 1;
    atThreshold.pressure = 0.15f;
    Step below = atThreshold;
    below.pressure = std::nextafter(0.15f, 0.0f);
    Step belowMoved = below;
    belowMoved.point = BPoint(0.3f, 0.5f);
    Step zero;
    zero.buttons = 1;
    zero.threshold = 0;
    zero.pressure = 0.001f;
    Step zeroMoved = zero;
    zeroMoved.point = BPoint(0.3f, 0.5f);
    Step nanPressure = atThreshold;
    nanPressure.pressure = std::numeric_limits<float>::quiet_NaN();
    Step side;
    side.buttons = 2;
    Step turning;
    turning.wheelY = 1;
    Step turningPressed = turning;
    turningPressed.buttons = 2;
    turningPressed.point = BPoint(0.7f, 0.7f);
    Step still = turningPressed;
    still.wheelY = 0;
    Step nanX;
    nanX.point = BPoint(std::numeric_limits<float>::quiet_NaN(), 0.5f);
    Step origin;
    origin.point = B_ORIGIN;
    origin.pressure = 0;
    Step held;
    held.buttons = 3;
    held.point = BPoint(0.4f, 0.6f);
    Step hovering = held;
    hovering.buttons = 0;
    Step moved;
    moved.point = BPoint(0.3f, 0.3f);
    Step tip = idle;
    tip.buttons = 1;
    Step press = idle;
    press.buttons = 2;
    Step farPress = press;
    farPress.point = BPoint(0.6f, 0.5f);
    return {
        {"fields", {fields}},
        {"wheel fields", {wheel}},
        {"at the threshold", {atThreshold}},
        {"below the threshold", {below, belowMoved}},
        {"threshold 0", {zero, zeroMoved}},
        {"side button without pressure", {side}},
        {"NaN pressure", {nanPressure}},
        {"mapping 1 2 4", buttons({1, 2, 4, 3, 6, 8})},
        {"button 2 silenced", buttons({2, 0, 2}), 1, 0, 4},
        {"mapping 1 16 32", buttons({6, 1, 0}), 1, 16, 32},
        {"eraser after 4", buttons({0, 4, 5})},
        {"no eraser after 1", buttons({0, 1, 5})},
        {"eraser twice", buttons({4, 5, 0, 5})},
        {"1 3 1", buttons({1, 3, 1})},
        {"double click", std::vector<Step>{idle} + tap(p, 0) + tap(BPoint(0.504f, 0.496f), 100000)},
        {"late second tap",
         std::vector<Step>{idle} + tap(p, 0) + tap(p, 600000) + tap(p, 0) + tap(p, 100000)},
        {"too far", std::vector<Step>{idle} + tap(p, 0) + tap(BPoint(0.506f, 0.5f), 0)},
        {"click speed reached", std::vector<Step>{idle} + tap(p, 0) + tap(p, 500000 - 2 * 10000)},
        {"just within the click speed",
         std::vector<Step>{idle} + tap(p, 0) + tap(p, 500000 - 2 * 10000 - 1)},
        {"double-click button", {idle, press, idle}, 1, 8},
        {"double-click button after a tap", {idle, tip, idle, farPress}, 1, 8},
        {"wheel first", {turning, turningPressed, still, still}},
        {"NaN x", {nanX}},
        {"nothing changes", {origin, origin, origin}},
        {"ending held", {held}},
        {"released before the end", {held, hovering}},
        {"held at the start", {tip, tip}},
        {"snooze 25000", {Step(), moved}, 1, 2, 4, 25000},
    };
}

// Woken for each report, the thread sends what it sends when it polls: the same
// messages with the same fields and stamps, pass by pass, a report a pass.
TEST_F(EventThreadTest, ReportModeSendsWhatPollModeSends) {
    for (const Sequence& sequence : sequences()) {
        SCOPED_TRACE(sequence.name);
        std::map<WakeMode, std::vector<std::string>> sent;
        for (WakeMode mode : {WakeMode::kPoll, WakeMode::kReport}) {
            STabletDevice::fWakeMode = mode;
            STabletDevice::fButton1 = sequence.button1;
            STabletDevice::fButton2 = sequence.button2;
            STabletDevice::fButton4 = sequence.button4;
            STabletDevice::fSnooze = sequence.snooze;
            clock.now = 1000000;
            Run(sequence.steps);
            for (const Recorded& r : server.messages)
                sent[mode].push_back(detail(r, sequence.steps.size()));
        }
        if (sequence.name != std::string("nothing changes")) {
            EXPECT_FALSE(sent[WakeMode::kPoll].empty());
        }
        EXPECT_EQ(sent[WakeMode::kReport], sent[WakeMode::kPoll]);
    }
}

TEST_F(EventThreadTest, ReportModeKillsCompetingUsbMouseThreadsInItsPasses) {
    STabletDevice::fWakeMode = WakeMode::kReport;
    thread_id mouse2 = spawn_thread(wait_to_be_killed, "USB Mouse 2", 10, nullptr);
    resume_thread(mouse2);
    Run({Step()});
    EXPECT_EQ(find_thread("USB Mouse 2"), B_NAME_NOT_FOUND);
    EXPECT_TRUE(STabletDevice::fKilled);
    wait_for_thread(mouse2, nullptr);
}

// A clock that moves only when the code under test sleeps or the test moves it, for
// an event thread running on a thread of its own.
class SharedClock : public platform::Clock {
public:
    bigtime_t Now() override { return now.load(); }
    void Sleep(bigtime_t us) override {
        now += us;
        sleeps++;
    }
    std::atomic<bigtime_t> now{1000000};
    std::atomic<int> sleeps{0};
};

// A tablet the test hands reports to, as a report-mode reader does: each report is a
// step, waits until an Update takes it, and releases the device's report semaphore.
class FedTablet : public Tablet {
public:
    // Before the first report the pen is nowhere: the first pass sends nothing.
    FedTablet() : Tablet("fed") {
        fCurrent.point = B_ORIGIN;
        fCurrent.pressure = 0;
    }

    void Feed(const Step& step) {
        {
            std::lock_guard<std::mutex> lock(fLock);
            fSteps.push_back(step);
        }
        release_sem(STabletDevice::fReports);
    }
    // Several reports that came together, as a fast tablet's do between two passes: all
    // are there before the thread is woken for the first, as a reader that assembled
    // them at once would have them.
    void FeedTogether(const std::vector<Step>& steps) {
        {
            std::lock_guard<std::mutex> lock(fLock);
            fSteps.insert(fSteps.end(), steps.begin(), steps.end());
        }
        for (size_t i = 0; i < steps.size(); i++)
            release_sem(STabletDevice::fReports);
    }
    bool ReportWaiting() override {
        std::lock_guard<std::mutex> lock(fLock);
        bool waiting = fTaken < fSteps.size();
        if (!waiting)
            fFoundNothing++;
        fChanged.notify_all();
        return waiting;
    }
    int32 Update() override {
        std::lock_guard<std::mutex> lock(fLock);
        fPasses++;
        if (fTaken < fSteps.size())
            fCurrent = fSteps[fTaken++];
        fChanged.notify_all();
        return 0;
    }
    BPoint Point() override { return Locked().point; }
    BPoint Tilt() override { return Locked().tilt; }
    int32 Buttons() override { return Locked().buttons; }
    float Threshold() override { return Locked().threshold; }
    float Pressure() override { return Locked().pressure; }
    float WheelY() override { return Locked().wheelY; }

    // Waits until `passes` passes were made and the thread looked for a report and
    // found none `nothing` times in all. Each release is taken after such a look, so
    // with one look more than releases the thread sleeps with nothing left to do.
    bool WaitUntilIdle(int passes, int nothing) {
        std::unique_lock<std::mutex> lock(fLock);
        return fChanged.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return fPasses == passes && fFoundNothing == nothing; });
    }
    int Passes() {
        std::lock_guard<std::mutex> lock(fLock);
        return fPasses;
    }

private:
    Step Locked() {
        std::lock_guard<std::mutex> lock(fLock);
        return fCurrent;
    }
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<Step> fSteps;
    size_t fTaken = 0;
    Step fCurrent;
    int fPasses = 0;
    int fFoundNothing = 0;
};

// The server of a thread of its own: the stamps of the moves, under a lock.
class StampServer : public platform::InputServer {
public:
    status_t RegisterDevices(BInputServerDevice*, input_device_ref**) override { return B_OK; }
    status_t EnqueueMessage(BInputServerDevice*, BMessage* message) override {
        std::lock_guard<std::mutex> lock(fLock);
        int64 when = -1;
        message->FindInt64("when", &when);
        fStamps.push_back(when);
        delete message;
        return B_OK;
    }
    std::vector<int64> Stamps() {
        std::lock_guard<std::mutex> lock(fLock);
        return fStamps;
    }

private:
    std::mutex fLock;
    std::vector<int64> fStamps;
};

// The event thread woken by reports, on a thread of its own, over a FedTablet.
class ReportWakeTest : public EventThreadTest {
protected:
    void SetUp() override {
        EventThreadTest::SetUp();
        platform::set_clock(&shared);
        platform::set_input_server(&stamps);
        STabletDevice::fWakeMode = WakeMode::kReport;
        STabletDevice::fSnooze = snooze;  // before the thread reads it
        STabletDevice::fTablet = &fed;
        STabletDevice::fActive = true;
        STabletDevice::fValid = true;
        thread = std::thread([this] { STabletDevice::tablet_thread(&device); });
    }
    void TearDown() override {
        StopThread();
        EventThreadTest::TearDown();
    }
    // As Stop does: the thread is to end, and its waits end.
    void StopThread() {
        if (!thread.joinable())
            return;
        STabletDevice::fActive = false;
        release_sem(STabletDevice::fWake);
        release_sem(STabletDevice::fReports);
        thread.join();
    }
    // A report of the pen at x.
    static Step at(float x) {
        Step step;
        step.point = BPoint(x, 0.5f);
        return step;
    }

    int32 snooze = 1000;
    SharedClock shared;
    StampServer stamps;
    FedTablet fed;
    std::thread thread;
};

// The same with a floor far above the 1 ms default.
class ReportWakeFloorTest : public ReportWakeTest {
protected:
    void SetUp() override {
        snooze = 20000;
        ReportWakeTest::SetUp();
    }
};

// A pass at the start, then one for each report and none without: a wake-up with no
// report behind it (a release whose report an earlier pass took) makes no pass.
TEST_F(ReportWakeTest, OnePassForEachReportAndNoneWithout) {
    ASSERT_TRUE(fed.WaitUntilIdle(1, 1));  // the first pass runs at once
    for (int i = 1; i <= 3; i++) {
        fed.Feed(at(0.1f * static_cast<float>(i)));
        ASSERT_TRUE(fed.WaitUntilIdle(1 + i, 1 + i)) << "report " << i;
    }
    release_sem(STabletDevice::fReports);  // a ring with no report
    ASSERT_TRUE(fed.WaitUntilIdle(4, 5));
    // Three reports at once: three passes, each a move of its own.
    for (int i = 4; i <= 6; i++)
        fed.Feed(at(0.1f * static_cast<float>(i)));
    ASSERT_TRUE(fed.WaitUntilIdle(7, 8));
    StopThread();
    EXPECT_EQ(fed.Passes(), 7);
    EXPECT_EQ(stamps.Stamps().size(), 6u);
}

// A report that comes sooner than snooze after a pass waits for it; the reports that
// came meanwhile are passed at once after it, each its own pass, up to
// Tablet::kReportsBehind in a row, and then the floor again. A report that comes
// later than snooze is passed at once.
TEST_F(ReportWakeFloorTest, SnoozeIsTheFloorBetweenBursts) {
    ASSERT_TRUE(fed.WaitUntilIdle(1, 1));
    int sleepsBefore = shared.sleeps.load();
    const int kBurst = static_cast<int>(Tablet::kReportsBehind);
    const int kReports = kBurst + 3;
    // Fed one by one, the thread could pass the first before the second was there, and
    // the floor would come between them.
    std::vector<Step> burst;
    for (int i = 1; i <= kReports; i++)
        burst.push_back(at(0.01f * static_cast<float>(i)));
    fed.FeedTogether(burst);
    ASSERT_TRUE(fed.WaitUntilIdle(1 + kReports, 1 + kReports));
    shared.now += 500000;  // the pen rests half a second
    fed.Feed(at(0.9f));
    ASSERT_TRUE(fed.WaitUntilIdle(2 + kReports, 2 + kReports));
    StopThread();
    std::vector<int64> when = stamps.Stamps();
    ASSERT_EQ(when.size(), static_cast<size_t>(kReports + 1));
    // The first waits out the floor after the pass at the start, and the burst behind
    // it follows at once; the floor again after kBurst passes in a row.
    for (int i = 0; i <= kBurst; i++)
        EXPECT_EQ(when[static_cast<size_t>(i)], 1000000 + 20000) << "report " << i;
    for (int i = kBurst + 1; i < kReports; i++)
        EXPECT_EQ(when[static_cast<size_t>(i)], 1000000 + 40000) << "report " << i;
    EXPECT_EQ(when.back() - when[kReports - 1], 500000);
    // A sleep for each floor, none for the late one.
    EXPECT_EQ(shared.sleeps.load() - sleepsBefore, 2);
}

// With nothing to report the thread sleeps without a timeout, and Stop's release
// wakes it at once; a thread sleeping out the floor is woken as well.
TEST_F(ReportWakeTest, StopWakesTheSleepingThread) {
    ASSERT_TRUE(fed.WaitUntilIdle(1, 1));
    StopThread();  // would hang were the thread not woken
    EXPECT_EQ(fed.Passes(), 1);
    EXPECT_EQ(shared.sleeps.load(), 0) << "the wait for a report is no timed one";
}

}  // namespace
