// The translation of pointer messages to evdev frames, as step tables: each step is a
// message (or a pause, or a release of everything) and the frames it must give, written
// "CODE=value ...;" with ';' for SYN_REPORT.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <platform/Detection.h>

#include "desktop/PenTranslator.h"
#include "evdev_support.h"

namespace {

using host::EvdevEvent;
using host::PenMessage;
using host::PenTranslator;
using testing_support::describe;

// bigtime_t counts microseconds, so kMs is 1000 of them. The MSC_TIMESTAMP values in the tables
// are in the same unit: 30000 there is 30 ms.
constexpr bigtime_t kMs = 1000;
constexpr bigtime_t kPass = 10 * kMs;  // messages come one event-loop pass apart

// One table entry for Runner::Run. kind chooses which of the other fields is read; the rest keep
// their defaults, so the builders below fill in only what their kind needs.
struct Step {
    enum Kind { kMessage, kPause, kRelease, kProximity, kRemade } kind;
    PenMessage message;
    bigtime_t pause = 0;                    // kPause: time since the last message
    platform::ProximityReport proximity{};  // kProximity: what the tablet said
    host::TabletSize size{};                // kRemade: the device's new size
};

// buttons is the whole state after the message, not the button that changed. Tilt, clicks, eraser
// and has keep their defaults, so the expected frames come from the values themselves and not from
// the presence bits in has.
Step message(uint32 what, float x, float y, int32 buttons, float pressure) {
    Step s{Step::kMessage, {}};
    s.message.what = what;
    s.message.x = x;
    s.message.y = y;
    s.message.buttons = buttons;
    s.message.pressure = pressure;
    return s;
}
// With the default arguments this is a hover: no button, no pressure. A move can carry buttons as
// well, but the tables expect no key to change because of it; key edges come with down and up.
Step move(float x, float y, int32 buttons = 0, float pressure = 0) {
    return message(B_MOUSE_MOVED, x, y, buttons, pressure);
}
// Also used when one of several buttons is let go while another stays down: after down(..., 6),
// down(..., 4) means that bit 2 was released. up is for the moment the last button goes.
Step down(float x, float y, int32 buttons, float pressure = 0) {
    return message(B_MOUSE_DOWN, x, y, buttons, pressure);
}
Step up(float x, float y) {
    return message(B_MOUSE_UP, x, y, 0, 0);
}
// Marks a message as part of a double click. The tables put it on both the press and the up that
// closes it, since the translator has to tell that up from a real lift.
Step with_clicks(Step s) {
    s.message.clicks = 2;
    return s;
}
Step with_eraser(Step s) {
    s.message.eraser = true;
    return s;
}
Step with_tilt(Step s, float x, float y) {
    s.message.tiltX = x;
    s.message.tiltY = y;
    return s;
}
// dy comes first because most steps turn the vertical wheel. No position is filled in, and the
// tables expect none to be taken from it: a wheel step sends no ABS_X or ABS_Y unless the tool
// comes in over a new device.
Step wheel(float dy, float dx = 0, int32 buttons = 0) {
    Step s{Step::kMessage, {}};
    s.message.what = B_MOUSE_WHEEL_CHANGED;
    s.message.wheelX = dx;
    s.message.wheelY = dy;
    s.message.buttons = buttons;
    return s;
}
// The time is counted from the last message, not from an earlier pause. Two pauses in a row of 20
// ms and 40 ms therefore look at 20 ms and 40 ms after the same message, 20 ms apart.
Step pause(bigtime_t after) {
    Step s{Step::kPause, {}};
    s.pause = after;
    return s;
}
Step release_all() {
    return Step{Step::kRelease, {}};
}
using Tool = platform::ProximityReport::Tool;
Step comes_in(Tool tool, float x, float y) {
    Step s{Step::kProximity, {}};
    s.proximity.inProximity = true;
    s.proximity.tool = tool;
    s.proximity.x = x;
    s.proximity.y = y;
    return s;
}
// An empty report has inProximity false, which is the tablet saying that the tool has left.
Step leaves() {
    return Step{Step::kProximity, {}};
}
// The virtual tablet made anew at a size.
Step remade(double widthMm, double heightMm) {
    // The axes have 100 units to the millimetre, so remade(100, 200) gives a range of 10000 by
    // 20000, and a position of (0.25, 0.5) on it becomes ABS_X=2500 ABS_Y=10000.
    Step s{Step::kRemade, {}};
    s.size = host::TabletSize{widthMm, heightMm};
    return s;
}

// Runs one step at the translator; messages come a pass apart.
class Runner {
public:
    // Returns just the events of this step; what the translator remembers carries over to the
    // next. Messages and proximity reports move the clock on by kPass, while a release or a remake
    // takes no time.
    std::vector<EvdevEvent> Run(const Step& step) {
        std::vector<EvdevEvent> out;
        switch (step.kind) {
            case Step::kMessage:
                fNow += kPass;
                fLastMessage = fNow;
                fTranslator.Translate(step.message, fNow, &out);
                break;
            case Step::kPause:
                // Only the translator is told the later time; fNow stays put. A message after a
                // pause of a minute is thus stamped 10 ms after the message before it, which keeps
                // the timestamps in the tables easy to work out.
                fTranslator.Tick(fLastMessage + step.pause, &out);
                break;
            case Step::kRelease:
                fTranslator.ReleaseAll(&out);
                break;
            case Step::kProximity:
                fNow += kPass;
                fLastMessage = fNow;
                fTranslator.Proximity(step.proximity, fNow, &out);
                break;
            case Step::kRemade:
                // Detach has to come before SetSize: the tool must leave the device it is in, and
                // those events go into out. The new size then applies from the next time a tool
                // comes in.
                fTranslator.Detach(&out);
                fTranslator.SetSize(step.size);
                break;
        }
        return out;
    }
    // Lets a test ask for Deadline() once the steps are done.
    PenTranslator& Translator() { return fTranslator; }

private:
    PenTranslator fTranslator;
    bigtime_t fNow = 0;
    // The base of every pause. It is set together with fNow, for proximity reports as well as for
    // pointer messages.
    bigtime_t fLastMessage = 0;
};

struct Expect {
    const char* what;  // the step, for the failure message
    Step step;
    // The exact text that describe() gives for the step's events. An empty string means that the
    // step must send nothing at all, not even a SYN_REPORT.
    std::string frames;
};

// One Runner serves the whole table, so each step builds on the state the earlier ones left, and
// inserting or moving a step can change the frames and timestamps expected after it. A mismatch
// does not stop the table, so one wrong step may show up as several failures.
void run_table(const std::vector<Expect>& table) {
    Runner runner;
    for (size_t i = 0; i < table.size(); i++)
        EXPECT_EQ(describe(runner.Run(table[i].step)), table[i].frames)
            << "at step " << i << ": " << table[i].what;
}

// The first frame a pen sends at the middle of the default size, whose range is 20320 by 15240:
// half of each is 10160 and 7620. It names every axis, as none has been sent before; later entries
// repeat only the axes that changed.
const char kPenIn[] =
    "BTN_TOOL_PEN=1 ABS_X=10160 ABS_Y=7620 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;";

// Pressure in contact is mapped from 0..1 onto 164..2047, so a touch at zero pressure still reads
// as contact. A pressure of 0.5 gives 164 + 0.5 * 1883 = 1105.5, rounded to 1106. While hovering
// the axis stays at 0, whatever the message says.
TEST(PenTranslatorTest, HoverPressDragRelease) {
    run_table({
        {"hover: the pen comes in where it is, no pressure", move(0.5f, 0.5f), kPenIn},
        {"hover on", move(0.25f, 0.5f), "ABS_X=5080;"},
        {"nothing changed", move(0.25f, 0.5f), ""},
        {"hovering pressure is not sent", move(0.25f, 0.5f, 0, 0.7f), ""},
        {"press at the threshold: the contact floor", down(0.25f, 0.5f, 1, 0),
         "BTN_TOUCH=1 ABS_PRESSURE=164;"},
        {"drag", move(0.25f, 0.25f, 1, 0.5f), "ABS_Y=3810 ABS_PRESSURE=1106;"},
        {"release", up(0.25f, 0.25f), "BTN_TOUCH=0 ABS_PRESSURE=0;"},
        {"a NaN x is the left edge", move(NAN, 0.25f), "ABS_X=0;"},
    });
}

// Pressure is bounded before it is scaled: 2.0 counts as 1 and NaN as 0. The negative value also
// counts as 0, but 164 was already sent for the NaN, so that step gives no frame.
TEST(PenTranslatorTest, PressureScaleEnds) {
    run_table({
        {"in", move(0.5f, 0.5f), kPenIn},
        {"full pressure", down(0.5f, 0.5f, 1, 1.0f), "BTN_TOUCH=1 ABS_PRESSURE=2047;"},
        {"back to the threshold", move(0.5f, 0.5f, 1, 0.0f), "ABS_PRESSURE=164;"},
        {"beyond full", move(0.5f, 0.5f, 1, 2.0f), "ABS_PRESSURE=2047;"},
        {"NaN", move(0.5f, 0.5f, 1, NAN), "ABS_PRESSURE=164;"},
        {"negative", move(0.5f, 0.5f, 1, -1.0f), ""},
    });
}

// Each down is compared with the keys already held, so going from 2 to 6 sends only BTN_STYLUS2.
// Tilt is bounded to -64..63 and NaN becomes 0. After the release the pen comes back at the same
// place, so its frame carries the new tilt but no ABS_X or ABS_Y.
TEST(PenTranslatorTest, SideButtonsAndTilt) {
    run_table({
        {"in", move(0.5f, 0.5f), kPenIn},
        {"first side button", down(0.5f, 0.5f, 2), "BTN_STYLUS=1;"},
        {"and the second", down(0.5f, 0.5f, 6), "BTN_STYLUS2=1;"},
        {"a move repeats the buttons: no edge", move(0.5f, 0.5f, 2), ""},
        {"the first let go", down(0.5f, 0.5f, 4), "BTN_STYLUS=0;"},
        {"all up", up(0.5f, 0.5f), "BTN_STYLUS2=0;"},
        {"tilted", with_tilt(move(0.5f, 0.5f), 10, -20), "ABS_TILT_X=10 ABS_TILT_Y=-20;"},
        {"tilt beyond the range, and NaN", with_tilt(move(0.5f, 0.5f), 100, NAN),
         "ABS_TILT_X=63 ABS_TILT_Y=0;"},
        {"a tool comes in with its tilt", release_all(), "BTN_TOOL_PEN=0;"},
        {"", with_tilt(move(0.5f, 0.5f), -100, 5), "BTN_TOOL_PEN=1 ABS_TILT_X=-64 ABS_TILT_Y=5;"},
    });
}

// The tablet tells the tool as its proximity begins: the eraser end is the eraser from
// its first frame, and button 4 is no button of it; a pen's button 4 later on is its
// second side switch, at once.
TEST(PenTranslatorTest, ToolsComeAndGoAsTheTabletSays) {
    // Once the tablet reports proximity, its word alone brings a tool in or out. Messages after it
    // left are ignored until the next report, and letting go of every button leaves the eraser
    // hovering. Compare ToolsGuessedWhenTheTabletTellsNone, where the same up takes the eraser
    // out. In buttons 5, bit 4 marks the eraser end and bit 1 is its contact.
    run_table({
        {"the pen comes in where the tablet says", comes_in(Tool::kPen, 0.5f, 0.5f), kPenIn},
        {"the second side switch, at once", down(0.5f, 0.5f, 4), "BTN_STYLUS2=1;"},
        {"let go", up(0.5f, 0.5f), "BTN_STYLUS2=0;"},
        {"the tablet says it left: out at once", leaves(), "BTN_TOOL_PEN=0;"},
        {"its last move moves nothing", move(0.4f, 0.5f), ""},
        {"the eraser end comes in: the eraser from its first frame",
         comes_in(Tool::kEraser, 0.25f, 0.5f), "BTN_TOOL_RUBBER=1 ABS_X=5080;"},
        {"bit 4 marks it, no button", down(0.25f, 0.5f, 4), ""},
        {"it touches", with_eraser(down(0.25f, 0.5f, 5, 0.5f)), "BTN_TOUCH=1 ABS_PRESSURE=1106;"},
        {"lifted", down(0.25f, 0.5f, 4), "BTN_TOUCH=0 ABS_PRESSURE=0;"},
        {"every button up: still the eraser, hovering", up(0.3f, 0.5f), "ABS_X=6096;"},
        {"it leaves", leaves(), "BTN_TOOL_RUBBER=0;"},
        {"the pen, touching as it leaves: released and out in one frame",
         comes_in(Tool::kPen, 0.3f, 0.5f), "BTN_TOOL_PEN=1;"},
        {"", down(0.3f, 0.5f, 1), "BTN_TOUCH=1 ABS_PRESSURE=164;"},
        {"", leaves(), "BTN_TOUCH=0 ABS_PRESSURE=0 BTN_TOOL_PEN=0;"},
        {"the release that follows has nothing to let go", up(0.3f, 0.5f), ""},
        {"the puck, in as the tablet says", comes_in(Tool::kPuck, 0.3f, 0.5f), "BTN_TOOL_MOUSE=1;"},
        {"its wheel", wheel(1), "REL_WHEEL_HI_RES=-120 REL_WHEEL=-1;"},
        {"a tool in again as another: the old one leaves first", comes_in(Tool::kPen, 0.5f, 0.5f),
         "BTN_TOOL_MOUSE=0; BTN_TOOL_PEN=1 ABS_X=10160;"},
        {"a wheel message after the tool left turns nothing", leaves(), "BTN_TOOL_PEN=0;"},
        {"", wheel(1), ""},
    });
}

// The pen comes in, as the tablet says, at `when`; its frame is left out.
void pen_comes_in(PenTranslator* translator, bigtime_t when = 0) {
    std::vector<EvdevEvent> out;
    // The tool and position stay at their defaults; the default tool is the pen, as the
    // BTN_TOOL_PEN=0 expected later shows.
    platform::ProximityReport in;
    in.inProximity = true;
    translator->Proximity(in, when, &out);
}

// A pen the tablet keeps in stays in however long it hovers still: no deadline takes it
// out, and the keep-alive frames go out for kKeepAliveFor, then nothing wakes.
TEST(PenTranslatorTest, APenHoveringStillStaysInForAsLongAsTheTabletSays) {
    PenTranslator translator;
    pen_comes_in(&translator);
    std::vector<EvdevEvent> out;
    int keepAlives = 0;
    // The loop plays the host's event loop without waiting: it jumps straight to each deadline the
    // translator asks for and ticks there. It ends when Deadline() turns negative, which means
    // that there is nothing left to wake for.
    for (bigtime_t now = 0;;) {
        bigtime_t deadline = translator.Deadline();
        if (deadline < 0)
            break;
        ASSERT_GE(deadline, now);
        now = deadline;
        translator.Tick(now, &out);
        EXPECT_EQ(describe(out).find("BTN_TOOL_PEN=0"), std::string::npos) << "at " << now;
        // Counts the frames that start with a timestamp, that is, the keep-alive ones. out is
        // cleared after each tick, so a frame is not counted twice.
        keepAlives += describe(out).find("MSC_TIMESTAMP=") == 0;
        out.clear();
    }
    // One frame per kKeepAlive over the whole bound, with the last one falling on the bound
    // itself.
    EXPECT_EQ(keepAlives, host::kKeepAliveFor / host::kKeepAlive);
    // A move starts them again.
    PenMessage move;
    move.what = B_MOUSE_MOVED;
    translator.Translate(move, 10 * host::kKeepAliveFor, &out);
    // Activity gives the pen a new keep-alive period, so there must be a deadline again, at most
    // one kKeepAlive after the move.
    EXPECT_GE(translator.Deadline(), 0);
    EXPECT_LE(translator.Deadline(), 10 * host::kKeepAliveFor + host::kKeepAlive);
}

// A tablet that keeps reporting a still pen (a serial one, a report every 7.3 ms here)
// keeps it in past kKeepAliveFor with its reports' keep-alive frames, with no deadline
// of the translator's own to wake for; once the pen is out they send nothing, and a
// tablet that stops reporting after the bound gets none from the timer either.
TEST(PenTranslatorTest, AStillPenWhoseTabletKeepsReportingIsKeptAliveByTheReports) {
    PenTranslator translator;
    pen_comes_in(&translator);
    std::vector<EvdevEvent> out;
    // The interval is deliberately no divisor of kKeepAlive (20 ms). Reports come at 7.3, 14.6 and
    // 21.9 ms, and the first one at or past 20 ms sends the frame, so the frames are 21.9 ms
    // apart.
    const bigtime_t report = 7300;
    const bigtime_t until = 2 * host::kKeepAliveFor;
    // One a kKeepAlive, at the first report after it is over, all along: past the bound.
    bigtime_t lastFrame = 0;
    for (bigtime_t now = report; now <= until; now += report) {
        translator.Reported(now, &out);
        std::string frames = describe(out);
        out.clear();
        // While reports arrive they do the timer's work, so the translator must not ask to be
        // woken as well.
        ASSERT_EQ(translator.Deadline(), -1) << "a wake-up of its own at " << now;
        if (!frames.empty()) {
            ASSERT_EQ(frames, "MSC_TIMESTAMP=" + std::to_string(now) + ";") << "at " << now;
            // The two checks on lastFrame bracket the rate: this one fails if a frame goes out too
            // early, the one at the end of the loop if a report that was due to send one did not.
            ASSERT_GE(now - lastFrame, host::kKeepAlive) << "at " << now;
            lastFrame = now;
        }
        ASSERT_LT(now - lastFrame, host::kKeepAlive) << "none due at " << now;
    }

    // The reports stop after the bound: nothing goes out, whenever the host looks.
    translator.Tick(until + host::kKeepAliveFor, &out);
    EXPECT_EQ(describe(out), "");
    EXPECT_EQ(translator.Deadline(), -1);

    // A key held needs none; the tool out, none either.
    PenMessage press;
    press.what = B_MOUSE_DOWN;
    // Bit 2 is the pen's first side button, so this puts BTN_STYLUS down. A held key stops the
    // keep-alive frames even when a report comes long after the last one.
    press.buttons = 2;
    translator.Translate(press, until + host::kKeepAliveFor, &out);
    out.clear();
    translator.Reported(until + 2 * host::kKeepAliveFor, &out);
    EXPECT_EQ(describe(out), "");
    translator.Proximity(platform::ProximityReport{}, until + 2 * host::kKeepAliveFor, &out);
    // The tablet says the pen left with its button still down: the key is let go in the same frame
    // that takes the tool out. There is no ABS_PRESSURE, as the tip was not touching.
    EXPECT_EQ(describe(out), "BTN_STYLUS=0 BTN_TOOL_PEN=0;");
    out.clear();
    // out gathers the events of all these reports and is checked once after the loop, so a single
    // frame from any of them fails the test.
    for (bigtime_t later = host::kKeepAlive; later <= 10 * host::kKeepAlive; later += report)
        translator.Reported(until + 2 * host::kKeepAliveFor + later, &out);
    EXPECT_EQ(describe(out), "");
    EXPECT_EQ(translator.Deadline(), -1);

    // Back in and moved, by a tablet that sends nothing while still: the timer's again.
    pen_comes_in(&translator, 10 * host::kKeepAliveFor);
    // Coming in again drops the earlier reliance on reports: with no report since, the deadline is
    // one kKeepAlive after the entry.
    EXPECT_EQ(translator.Deadline(), 10 * host::kKeepAliveFor + host::kKeepAlive);
}

// An add-on that tells no proximity: the tool is guessed from the messages, the eraser
// by its press's "be:tablet_eraser", and silence takes it out.
TEST(PenTranslatorTest, ToolsGuessedWhenTheTabletTellsNone) {
    // A change of tool takes separate frames: the pen leaves together with its held button, the
    // eraser comes in, and only then does it touch. With no proximity from the tablet, the up that
    // clears bit 4 is the sign that the eraser is gone, so it moves and leaves at once. The pen's
    // return is the seventh message, at 70 ms, which puts its keep-alive at 90000.
    run_table({
        {"pen in", move(0.5f, 0.5f), kPenIn},
        {"bit 4 alone is the second side switch, at once", down(0.5f, 0.5f, 4), "BTN_STYLUS2=1;"},
        {"the eraser's touch: pen out with its button, eraser in, then contact",
         with_eraser(down(0.5f, 0.5f, 5, 0.5f)),
         "BTN_STYLUS2=0 BTN_TOOL_PEN=0; BTN_TOOL_RUBBER=1; BTN_TOUCH=1 ABS_PRESSURE=1106;"},
        {"erasing", move(0.25f, 0.5f, 5, 0.5f), "ABS_X=5080;"},
        {"lifted, still the eraser; bit 4 is no button of it", down(0.25f, 0.5f, 4),
         "BTN_TOUCH=0 ABS_PRESSURE=0;"},
        {"gone: moved there and out in one frame", up(0.3f, 0.5f), "ABS_X=6096 BTN_TOOL_RUBBER=0;"},
        {"the pen comes back", move(0.5f, 0.5f), "BTN_TOOL_PEN=1 ABS_X=10160;"},
        {"kept alive", pause(host::kKeepAlive), "MSC_TIMESTAMP=90000;"},
        {"and out after the silence", pause(host::kProximityTimeout), "BTN_TOOL_PEN=0;"},
    });
}

// The vertical wheel changes sign, as a positive delta here means down and a positive REL_WHEEL
// means up; the sideways one keeps its sign. A detent is 120 in the high-resolution axis. Turns
// below one detent count as one, 1e9 is cut to 1000 detents, and a NaN turns nothing. The buttons
// in a wheel message are not recorded either, so the down after it still sends BTN_LEFT.
TEST(PenTranslatorTest, PuckWheel) {
    run_table({
        {"pen in", move(0.5f, 0.5f), kPenIn},
        {"a wheel is the puck's: pen out, puck in, one detent up... as down is positive", wheel(1),
         "BTN_TOOL_PEN=0; BTN_TOOL_MOUSE=1; REL_WHEEL_HI_RES=-120 REL_WHEEL=-1;"},
        {"one notch back: a whole detent", wheel(-1), "REL_WHEEL_HI_RES=120 REL_WHEEL=1;"},
        {"three notches back in one report: three detents", wheel(-3),
         "REL_WHEEL_HI_RES=360 REL_WHEEL=3;"},
        {"a turn smaller than a detent is still one", wheel(0.25f),
         "REL_WHEEL_HI_RES=-120 REL_WHEEL=-1;"},
        {"two notches in one pass", wheel(2), "REL_WHEEL_HI_RES=-240 REL_WHEEL=-2;"},
        {"the wheel's buttons are no edge", wheel(1, 0, 1), "REL_WHEEL_HI_RES=-120 REL_WHEEL=-1;"},
        {"puck buttons are mouse buttons", down(0.5f, 0.5f, 3), "BTN_LEFT=1 BTN_RIGHT=1;"},
        {"up", up(0.5f, 0.5f), "BTN_LEFT=0 BTN_RIGHT=0;"},
        {"sideways", wheel(0, 1), "REL_HWHEEL_HI_RES=120 REL_HWHEEL=1;"},
        {"a wild delta is bounded", wheel(NAN, 1e9f), "REL_HWHEEL_HI_RES=120000 REL_HWHEEL=1000;"},
    });
}

const char kTip[] = "BTN_TOUCH=1 ABS_PRESSURE=164;";
const char kTipUp[] = "BTN_TOUCH=0 ABS_PRESSURE=0;";
// Two full taps in four frames. Each press and each release needs its own SYN_REPORT, or the two
// changes of BTN_TOUCH would fall into one frame and the tap would be lost.
const char kTwoTaps[] =
    "BTN_TOUCH=1 ABS_PRESSURE=164; BTN_TOUCH=0 ABS_PRESSURE=0; "
    "BTN_TOUCH=1 ABS_PRESSURE=164; BTN_TOUCH=0 ABS_PRESSURE=0;";

// A message with clicks set asks for two tip presses in a row, and the translator adds only those
// that have not been sent yet. Here both taps already went out as real presses, so nothing but the
// changed position is sent: 0.501 * 20320 = 10180.32, sent as 10180.
TEST(PenTranslatorTest, DoubleClickOfTwoTipTapsAddsNothing) {
    run_table({
        {"in", move(0.5f, 0.5f), kPenIn},
        {"first tap", down(0.5f, 0.5f, 1), kTip},
        {"first release", up(0.5f, 0.5f), kTipUp},
        {"second tap, a little aside: the tip opens the frame, the axes follow",
         down(0.501f, 0.5f, 1), "BTN_TOUCH=1 ABS_X=10180 ABS_PRESSURE=164;"},
        {"second release, sent at the first release's point", up(0.5f, 0.5f),
         "BTN_TOUCH=0 ABS_X=10160 ABS_PRESSURE=0;"},
        {"the double click: the desktop has seen both presses", with_clicks(down(0.501f, 0.5f, 1)),
         "ABS_X=10180;"},
        {"its closing up", with_clicks(up(0.501f, 0.5f)), ""},
    });
}

// Bit 8 has no key, so its own down and up send nothing and no tip press precedes the double
// click. Both presses have to be made up, each with its release, which leaves the tip up while the
// button is still held.
TEST(PenTranslatorTest, DoubleClickButtonGivesTwoQuickPresses) {
    run_table({
        {"in", move(0.5f, 0.5f), kPenIn},
        {"a button mapped to 8 is no key", down(0.5f, 0.5f, 8), ""},
        {"the burst's first up", up(0.5f, 0.5f), ""},
        {"the double click: two presses of the tip", with_clicks(down(0.5f, 0.5f, 1)), kTwoTaps},
        {"its closing up", with_clicks(up(0.5f, 0.5f)), ""},
        {"moves while the button is held", move(0.5f, 0.5f, 8), ""},
        {"let go", up(0.5f, 0.5f), ""},
    });
}

// The side button's tap does not count towards the two, as it is another key. Only the one tip tap
// before the double click does, so 2 - 1 = 1 press is added.
TEST(PenTranslatorTest, DoubleClickAfterASideTapAddsOnePress) {
    run_table({
        {"in", move(0.5f, 0.5f), kPenIn},
        {"side button tap", down(0.5f, 0.5f, 2), "BTN_STYLUS=1;"},
        {"up", up(0.5f, 0.5f), "BTN_STYLUS=0;"},
        {"tip tap", down(0.5f, 0.5f, 1), kTip},
        {"up", up(0.5f, 0.5f), kTipUp},
        {"one more tip press makes two in a row", with_clicks(down(0.5f, 0.5f, 1)),
         "BTN_TOUCH=1 ABS_PRESSURE=164; BTN_TOUCH=0 ABS_PRESSURE=0;"},
        {"closing up", with_clicks(up(0.5f, 0.5f)), ""},
    });
}

// With BTN_TOUCH already 1 an added press would be no edge. The up that closes the double click
// must not lift the tip either; only the plain up without clicks does, which is why the translator
// treats the two differently.
TEST(PenTranslatorTest, DoubleClickWhileTheTipIsHeldAddsNoPress) {
    run_table({
        {"in", move(0.5f, 0.5f), kPenIn},
        {"tip tap", down(0.5f, 0.5f, 1), kTip},
        {"up", up(0.5f, 0.5f), kTipUp},
        {"tip held", down(0.5f, 0.5f, 1), kTip},
        {"a double click now cannot press a held key", with_clicks(down(0.5f, 0.5f, 1)), ""},
        {"its closing up leaves the tip held", with_clicks(up(0.5f, 0.5f)), ""},
        {"the real lift", up(0.5f, 0.5f), kTipUp},
    });
}

// The timeout runs from the last message, here at 10 ms, so one microsecond short of it is 509999.
// That late tick sends a single keep-alive frame and does not catch up on the ones it skipped.
// Button 8 sends no key but still counts as held: it blocks the timeout while keep-alives go on,
// at 50 ms + 60 s = 60050000.
TEST(PenTranslatorTest, ProximityOutAfterSilenceNeverWhileHeld) {
    run_table({
        {"in", move(0.5f, 0.5f), kPenIn},
        {"not yet: only kept alive", pause(host::kProximityTimeout - 1), "MSC_TIMESTAMP=509999;"},
        {"silent long enough", pause(host::kProximityTimeout), "BTN_TOOL_PEN=0;"},
        {"once", pause(2 * host::kProximityTimeout), ""},
        {"back in where it was", move(0.5f, 0.5f), "BTN_TOOL_PEN=1;"},
        {"tip held", down(0.5f, 0.5f, 1), kTip},
        {"a pen held still stays in", pause(60 * 1000 * kMs), ""},
        {"released", up(0.5f, 0.5f), kTipUp},
        {"a button without a key held", down(0.5f, 0.5f, 8), ""},
        {"stays in too, kept alive as no key is held", pause(60 * 1000 * kMs),
         "MSC_TIMESTAMP=60050000;"},
        {"let go", up(0.5f, 0.5f), ""},
        {"now it leaves", pause(host::kProximityTimeout), "BTN_TOOL_PEN=0;"},
    });
}

// Messages at 10, 20 and 30 ms; a pause is counted from the last of them.
TEST(PenTranslatorTest, AHoveringToolIsKeptAliveUntilItLeaves) {
    // At the timeout a keep-alive would be due too, but the tool's leaving is the only frame sent.
    // A held tip stops both: even a full kProximityTimeout after the press, nothing goes out.
    run_table({
        {"in at 10 ms", move(0.5f, 0.5f), kPenIn},
        {"silent, not long enough", pause(host::kKeepAlive - 1), ""},
        {"a frame of its own after the keep-alive's silence", pause(host::kKeepAlive),
         "MSC_TIMESTAMP=30000;"},
        {"and the next a keep-alive later", pause(2 * host::kKeepAlive - 1), ""},
        {"", pause(2 * host::kKeepAlive), "MSC_TIMESTAMP=50000;"},
        {"tip down", down(0.5f, 0.5f, 1), kTip},
        {"held: the library waits by itself", pause(host::kProximityTimeout), ""},
        {"tip up at 30 ms", up(0.5f, 0.5f), kTipUp},
        {"kept alive again", pause(host::kKeepAlive), "MSC_TIMESTAMP=50000;"},
        {"until it leaves", pause(host::kProximityTimeout), "BTN_TOOL_PEN=0;"},
        {"out: nothing more", pause(2 * host::kProximityTimeout), ""},
    });
}

// Within the frame the keys and the pressure go first and the tool last, so nothing is held once
// the tool is out. The move afterwards still says buttons 3, but a move makes no key edge, so the
// pen returns hovering.
TEST(PenTranslatorTest, ReleaseAllIsOneFrame) {
    run_table({
        {"in", move(0.5f, 0.5f), kPenIn},
        {"tip and a side button", down(0.5f, 0.5f, 3, 1.0f),
         "BTN_TOUCH=1 BTN_STYLUS=1 ABS_PRESSURE=2047;"},
        {"everything up and out at once", release_all(),
         "BTN_TOUCH=0 BTN_STYLUS=0 ABS_PRESSURE=0 BTN_TOOL_PEN=0;"},
        {"nothing left to release", release_all(), ""},
        {"a move of the old state brings the pen back, with no key", move(0.5f, 0.5f, 3),
         "BTN_TOOL_PEN=1;"},
    });
}

// Every step of every table above, as one long session.
std::vector<Step> long_session() {
    // The order matters: tools change while keys of the old one are down, such as the wheel with
    // buttons 3 held, and double clicks, bit 8 and tool changes follow each other with state still
    // open. Cutting anywhere in it therefore leaves a different set of keys to release.
    return {move(0.5f, 0.5f),
            down(0.5f, 0.5f, 1, 0.3f),
            move(0.4f, 0.5f, 1, 0.6f),
            down(0.4f, 0.5f, 3, 0.6f),
            wheel(1, 0, 3),
            move(0.4f, 0.4f, 3),
            down(0.4f, 0.4f, 2),
            up(0.4f, 0.4f),
            pause(host::kProximityTimeout),
            down(0.5f, 0.5f, 4),
            with_eraser(down(0.5f, 0.5f, 5, 0.5f)),
            move(0.6f, 0.5f, 5, 0.7f),
            down(0.6f, 0.5f, 4),
            with_eraser(down(0.6f, 0.5f, 5, 0.2f)),
            down(0.6f, 0.5f, 1),
            down(0.6f, 0.5f, 9),
            up(0.6f, 0.5f),
            with_clicks(down(0.6f, 0.5f, 1)),
            with_clicks(up(0.6f, 0.5f)),
            move(0.6f, 0.5f, 9),
            up(0.6f, 0.5f),
            down(0.6f, 0.5f, 1),
            wheel(-2),
            down(0.6f, 0.5f, 7),
            pause(host::kProximityTimeout)};
}

// What the kernel would hold after the events: key and axis values.
struct DeviceState {
    // A key that was not sent yet reads as 0, released, because the map adds it with that value on
    // first use.
    std::map<uint16_t, int32_t> keys;
    int32_t pressure = 0;
};

TEST(PenTranslatorTest, NothingStuckAfterAnyCutOff) {
    std::vector<Step> session = long_session();
    const uint16_t tools[] = {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOOL_MOUSE};
    // Each cut plays the first steps of the session on a fresh translator and then releases
    // everything. Cut 0 releases a translator that has done nothing, and the last cut runs the
    // whole session.
    for (size_t cut = 0; cut <= session.size(); cut++) {
        Runner runner;
        DeviceState state;
        std::vector<EvdevEvent> all;
        for (size_t i = 0; i < cut; i++) {
            std::vector<EvdevEvent> out = runner.Run(session[i]);
            all.insert(all.end(), out.begin(), out.end());
        }
        // The events of the release join the others, so its frame is held to the same rules in the
        // replay below.
        std::vector<EvdevEvent> last = runner.Run(release_all());
        all.insert(all.end(), last.begin(), last.end());

        bool frameOpen = false;
        size_t frameStart = 0;
        for (size_t i = 0; i < all.size(); i++) {
            const EvdevEvent& e = all[i];
            if (e.type == EV_KEY)
                state.keys[e.code] = e.value;
            if (e.type == EV_ABS && e.code == ABS_PRESSURE)
                state.pressure = e.value;
            if (e.type != EV_SYN) {
                frameOpen = true;
                continue;
            }
            EXPECT_TRUE(frameOpen) << "empty frame at event " << i << ", cut after " << cut;
            // Starts one past the frame's first event, as BTN_TOUCH is allowed there and nowhere
            // else. "BTN_TOUCH=1 ABS_X=10180 ABS_PRESSURE=164;" passes; the same frame with ABS_X
            // in front would fail.
            for (size_t j = frameStart + 1; j < i; j++)
                EXPECT_FALSE(all[j].type == EV_KEY && all[j].code == BTN_TOUCH)
                    << "BTN_TOUCH not first in its frame, at event " << j << ", cut after " << cut;
            frameStart = i + 1;
            frameOpen = false;
            // At each frame's end: at most one tool, and keys only with a tool in.
            int toolsIn = 0;
            // Key values are 0 or 1 here, so the sum is the number of tools in. The check is made
            // only at a SYN_REPORT because a state inside a frame is not yet complete.
            for (uint16_t tool : tools)
                toolsIn += state.keys[tool];
            EXPECT_LE(toolsIn, 1) << "at event " << i << ", cut after " << cut;
            for (auto& [code, value] : state.keys)
                if (value != 0 && toolsIn == 0)
                    ADD_FAILURE() << libevdev_event_code_get_name(EV_KEY, code)
                                  << " held with no tool in, at event " << i << ", cut after "
                                  << cut;
        }
        // Events without a closing SYN_REPORT would not reach a reader as a finished frame, so the
        // last event must be one.
        EXPECT_FALSE(frameOpen) << "events after the last SYN_REPORT, cut after " << cut;
        for (auto& [code, value] : state.keys)
            EXPECT_EQ(value, 0) << libevdev_event_code_get_name(EV_KEY, code)
                                << " stuck, cut after " << cut;
        EXPECT_EQ(state.pressure, 0) << "cut after " << cut;
        // With every tool out there is no keep-alive or timeout left to wait for, so the host must
        // not be woken again.
        EXPECT_EQ(runner.Translator().Deadline(), -1) << "cut after " << cut;
    }
}

}  // namespace

namespace {

// The frames of a device made anew start with the tool's, every axis at its value.
TEST(PenTranslatorTest, AToolComesBackInOverADeviceMadeAnewWithTheNextMessage) {
    // The tool is remembered while it is out of the old device, so the second remake has nothing
    // to release and the next message brings it in once, at the last size. A leave in between
    // cancels that. The puck's wheel message carries no position, so it returns at its last one,
    // half of the new range, and turns in a frame of its own.
    run_table({
        {"the eraser, in as the tablet says", comes_in(Tool::kEraser, 0.5f, 0.5f),
         "BTN_TOOL_RUBBER=1 ABS_X=10160 ABS_Y=7620 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;"},
        {"made anew at 100 x 200 mm: it leaves the old device", remade(100, 200),
         "BTN_TOOL_RUBBER=0;"},
        {"and comes in over the new one with the next message, where it puts it", move(0.25f, 0.5f),
         "BTN_TOOL_RUBBER=1 ABS_X=2500 ABS_Y=10000 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;"},
        {"and touches", down(0.25f, 0.5f, 1), "BTN_TOUCH=1 ABS_PRESSURE=164;"},
        {"", up(0.25f, 0.5f), "BTN_TOUCH=0 ABS_PRESSURE=0;"},
        {"made anew twice before the next message", remade(200, 100), "BTN_TOOL_RUBBER=0;"},
        {"", remade(100, 200), ""},
        {"comes in once, over the last", move(0.5f, 0.5f),
         "BTN_TOOL_RUBBER=1 ABS_X=5000 ABS_Y=10000 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;"},
        {"made anew, then the tablet says it left", remade(200, 100), "BTN_TOOL_RUBBER=0;"},
        {"", leaves(), ""},
        {"nothing comes in again", move(0.5f, 0.5f), ""},
        {"the puck comes back with its wheel", comes_in(Tool::kPuck, 0.5f, 0.5f),
         "BTN_TOOL_MOUSE=1 ABS_X=10000 ABS_Y=5000 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0;"},
        {"", remade(100, 200), "BTN_TOOL_MOUSE=0;"},
        {"", wheel(1),
         "BTN_TOOL_MOUSE=1 ABS_X=5000 ABS_Y=10000 ABS_TILT_X=0 ABS_TILT_Y=0 ABS_PRESSURE=0; "
         "REL_WHEEL_HI_RES=-120 REL_WHEEL=-1;"},
    });
}

}  // namespace
