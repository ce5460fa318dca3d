#include <gtest/gtest.h>

#include <InputServerDevice.h>

#include <sstream>
#include <string>
#include <vector>

#include "out/WatchView.h"

namespace {

using host::WatchView;

BMessage position(uint32 what, bigtime_t when, int32 buttons, float x, float y, float pressure) {
    BMessage message(what);
    message.AddInt64("when", when);
    message.AddInt32("buttons", buttons);
    message.AddFloat("x", x);
    message.AddFloat("y", y);
    message.AddFloat("be:tablet_tilt_x", 0);
    message.AddFloat("be:tablet_tilt_y", 0);
    message.AddFloat("be:tablet_pressure", pressure);
    return message;
}

platform::DetectionReport graphire() {
    platform::DetectionReport report;
    report.stage = platform::DetectionReport::Stage::kFound;
    report.port = report.node = "/dev/ttyS0";
    report.family = "Graphire";
    report.model = "ET-0405";
    report.maxX = 1000;
    report.maxY = 500;
    return report;
}

TEST(WatchViewTest, PlainIsOneReadableLineAMessage) {
    std::ostringstream out;
    WatchView view(out, {});
    view.Detected(graphire());
    host::deliver(view, position(B_MOUSE_MOVED, 5000000, 0, 0.25f, 0.5f, 0));
    BMessage eraser = position(B_MOUSE_DOWN, 5010000, 1, 0.25f, 0.5f, 0.5f);
    eraser.AddBool("be:tablet_eraser", true);
    host::deliver(view, eraser);
    host::deliver(view, position(B_MOUSE_UP, 5020000, 0, 0.25f, 0.5f, 0));
    BMessage second = position(B_MOUSE_DOWN, 5500000, 1, 0.3f, 0.5f, 0.2f);
    second.AddInt32("clicks", 2);
    host::deliver(view, second);
    BMessage wheel(B_MOUSE_WHEEL_CHANGED);
    wheel.AddInt64("when", 6000000);
    wheel.AddInt32("buttons", 0);
    wheel.AddFloat("be:wheel_delta_y", -1);
    host::deliver(view, wheel);
    view.Finish();
    EXPECT_EQ(out.str(),
              "tablet: Graphire \"ET-0405\" on /dev/ttyS0, range 1000 x 500\n"
              "0.000000  move  pen  x 0.2500 (250)  y 0.5000 (250)  pressure 0.00  buttons none\n"
              "0.010000  down  eraser  x 0.2500 (250)  y 0.5000 (250)  pressure 0.50  buttons 1\n"
              "0.020000  up    pen  x 0.2500 (250)  y 0.5000 (250)  pressure 0.00  buttons none\n"
              "0.500000  down  pen  x 0.3000 (300)  y 0.5000 (250)  pressure 0.20  buttons 1  "
              "clicks 2\n"
              "1.000000  wheel -1  buttons none\n");
}

TEST(WatchViewTest, LiveScreenShowsTheLatestStateAndTheRate) {
    bigtime_t now = 0;
    std::ostringstream out;
    WatchView::Options options;
    options.live = true;
    options.threshold = 0.5f;
    options.clock = [&now] { return now; };
    WatchView view(out, options);
    view.Detected(graphire());
    for (int i = 0; i < 10; i++) {
        now = i * 200000;  // five a second, for two seconds
        host::deliver(view, position(B_MOUSE_MOVED, now, 0, 0.1f * static_cast<float>(i), 0.5f, 0));
    }
    now = 1900000;
    host::deliver(view, position(B_MOUSE_DOWN, now, 3, 0.5f, 0.25f, 0.5f));
    std::vector<std::string> screen = view.Screen();
    ASSERT_EQ(screen.size(), 9u);
    EXPECT_EQ(screen[1], "tablet    Graphire \"ET-0405\" on /dev/ttyS0, range 1000 x 500");
    EXPECT_EQ(screen[2], "tool      pen");
    EXPECT_EQ(screen[3], "position  x 500 (0.5000)   y 125 (0.2500)");
    // Half way above a threshold of 0.5 is 0.75 of the tablet's scale.
    EXPECT_EQ(screen[4], "pressure  [####################|#########..........] 0.50");
    EXPECT_EQ(screen[6], "buttons   1+2");
    // The last second's messages: those at 1.0 s to 1.8 s, and the press.
    EXPECT_EQ(screen[8], "messages  6 a second, 11 in all");
    now = 5000000;
    EXPECT_EQ(view.Screen()[8], "messages  0 a second, 11 in all");

    view.Started();
    view.Finish();
    // The cursor is hidden while the view draws, and shown again at its end.
    std::string text = out.str();
    EXPECT_EQ(text.find("\033[?25l"), 0u) << text;
    EXPECT_EQ(text.rfind("\033[?25h"), text.size() - 6) << text;
    EXPECT_NE(text.find("\033[2Kbuttons   1+2\n"), std::string::npos) << text;
}

TEST(WatchViewTest, PressureBarMarksTheThreshold) {
    struct Case {
        float pressure, threshold;
        const char* bar;
    } cases[] = {
        {0, 0.5f, "[.....|....]"},
        {1, 0.5f, "[#####|####]"},
        {0.3f, 0.15f, "[##|.......]"},
        {2, -1, "[|#########]"},  // out of range: clamped, never past the bar
    };
    for (const Case& c : cases)
        EXPECT_EQ(WatchView::PressureBar(c.pressure, c.threshold, 10), c.bar) << c.pressure;
}

}  // namespace
