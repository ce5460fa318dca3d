#include <gtest/gtest.h>

#include <InputServerDevice.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "out/WatchView.h"
#include "test_support.h"

namespace {

using host::WatchView;

// Times are in microseconds, and x and y are fractions of the tablet's range from 0 to 1.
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

// What the drawing thread writes, read by the test as it goes.
class SharedText : public std::streambuf {
public:
    std::string Text() {
        std::lock_guard<std::mutex> lock(fLock);
        return fText;
    }

protected:
    int_type overflow(int_type c) override {
        std::lock_guard<std::mutex> lock(fLock);
        if (c != traits_type::eof())
            fText += static_cast<char>(c);
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(fLock);
        fText.append(text, static_cast<size_t>(n));
        return n;
    }

private:
    std::mutex fLock;
    std::string fText;
};

// The two ranges differ so that mixed-up axes show: a y of 0.5 is 250 units, an x of 0.5 is 500.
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

// The mark takes the place of a cell, so the width stays at 10. Pressure here is on the tablet's
// whole scale: 0.3 fills three cells, and the third of them is covered by the mark for 0.15, which
// is 1.5 cells rounded to index 2.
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

// However narrow or low the terminal, no line of either view reaches its last column,
// whatever the pen does; fields give way, the pressure bar first.
TEST(WatchViewTest, EveryLineFitsTheTerminal) {
    host::TerminalSize size;
    WatchView::Options options;
    options.live = true;
    options.size = [&size] { return size; };
    std::ostringstream out;
    WatchView view(out, options);
    platform::DetectionReport report = graphire();
    report.model = "a model name far longer than any terminal line is wide, and then some";
    view.Detected(report);
    BMessage hover = position(B_MOUSE_MOVED, 1000, 0, 0.123f, 0.456f, 0);
    BMessage press = position(B_MOUSE_DOWN, 2000, 7, 0.5f, 0.5f, 0.75f);
    press.AddInt32("clicks", 2);
    BMessage lifted = position(B_MOUSE_MOVED, 3000, 0, 0.5f, 0.5f, 0.1f);
    for (int columns : {120, 80, 40, 24, 12, 1}) {
        size = {columns, 24};
        for (const BMessage* message : {&hover, &press, &lifted}) {
            host::deliver(view, *message);
            for (const std::string& line : view.Screen())
                EXPECT_LT(line.size(), static_cast<size_t>(columns)) << columns << ": " << line;
            host::PenState pen;
            std::string plain = WatchView::PlainLine(host::pen_message(*message), pen, 0, columns);
            EXPECT_LT(plain.size(), static_cast<size_t>(columns)) << columns << ": " << plain;
        }
    }
    // The bar is shortened before anything else goes, and kept down to 40 columns.
    host::deliver(view, hover);
    size = {80, 24};
    EXPECT_EQ(view.Screen()[4],
              "pressure  [.....|.............................] 0.00 (below the threshold "
              "0.15)")
        << "80 columns";
    // The pressure a message carries after the tip went up, as it carries it.
    host::deliver(view, lifted);
    EXPECT_EQ(view.Screen()[4],
              "pressure  [######|##...............................] 0.10 (nothing pressed)");
    host::deliver(view, hover);
    size = {40, 24};
    EXPECT_EQ(view.Screen()[4], "pressure  [...|..................] 0.00") << "40 columns";
    EXPECT_EQ(view.Screen()[3], "position  x 0.1230  y 0.4560") << "40 columns";
    size = {20, 24};
    EXPECT_EQ(view.Screen()[4], "pressure  0.00") << "20 columns";
    // A terminal too low for the view loses the title, then the last lines.
    size = {80, 6};
    std::vector<std::string> screen = view.Screen();
    ASSERT_EQ(screen.size(), 5u);
    EXPECT_EQ(screen[0].rfind("tablet    ", 0), 0u) << screen[0];
}

// A resize draws the view anew at the new width, from the top of a cleared screen, as
// the terminal may have rewrapped the old lines.
TEST(WatchViewTest, AResizeRedrawsAtTheNewWidth) {
    host::TerminalSize size{100, 24};
    WatchView::Options options;
    options.live = true;
    options.size = [&size] { return size; };
    SharedText screen;
    std::ostream out(&screen);
    WatchView view(out, options);
    view.Started();
    host::deliver(view, position(B_MOUSE_MOVED, 1000, 0, 0.5f, 0.5f, 0));
    auto drawn = [&screen](const std::string& text) {
        return screen.Text().find(text) != std::string::npos;
    };
    ASSERT_TRUE(test_support::wait_until([&] { return drawn("(below the threshold 0.15)"); }));
    size = {40, 24};
    view.Resized();
    ASSERT_TRUE(test_support::wait_until([&] { return drawn("\033[H\033[2J"); }));
    view.Finish();
    std::string text = screen.Text();
    std::string after = text.substr(text.find("\033[H\033[2J"));
    EXPECT_EQ(after.find("below the threshold"), std::string::npos) << after;
    EXPECT_NE(after.find("\033[2Kpressure  [...|"), std::string::npos) << after;
}

// The messages name no tool: a wheel makes it the puck, and after half a second of
// silence with nothing held the next message is the pen's again.
TEST(WatchViewTest, TheToolIsTheLatestMessagesTool) {
    std::ostringstream out;
    WatchView view(out, {});
    BMessage wheel(B_MOUSE_WHEEL_CHANGED);
    wheel.AddInt64("when", 1000000);
    wheel.AddInt32("buttons", 0);
    wheel.AddFloat("be:wheel_delta_y", 1);
    struct Step {
        BMessage message;
        const char* tool;
    } steps[] = {
        {position(B_MOUSE_MOVED, 0, 0, 0.1f, 0.1f, 0), "pen"},          {wheel, "puck"},
        {position(B_MOUSE_MOVED, 1100000, 0, 0.2f, 0.1f, 0), "puck"},    // still it
        {position(B_MOUSE_DOWN, 1200000, 1, 0.2f, 0.1f, 1), "puck"},     // its button
        {position(B_MOUSE_MOVED, 1900000, 1, 0.3f, 0.1f, 1), "puck"},    // held: stays
        {position(B_MOUSE_UP, 2000000, 0, 0.3f, 0.1f, 1), "puck"},       //
        {position(B_MOUSE_MOVED, 2600000, 0, 0.4f, 0.4f, 0.2f), "pen"},  // after silence
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        host::deliver(view, steps[i].message);
        EXPECT_EQ(view.Screen()[2], std::string("tool      ") + steps[i].tool) << "step " << i;
    }
}

}  // namespace
