#include "WatchView.h"

#include <InputServerDevice.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace host {

namespace {
// Interrupts the drawer's blocked write; ignored by default, so nothing else minds it.
constexpr int kInterruptSignal = SIGURG;

constexpr bigtime_t kRateWindow = 1000000;  // messages a second, over the last second
// Redrawn at most this often: a tablet sends up to 200 reports a second, more than a
// terminal shows or an eye follows.
constexpr auto kFrame = std::chrono::milliseconds(40);
// And at least this often, so the rate falls when the pen goes quiet.
constexpr auto kIdleFrame = std::chrono::milliseconds(500);
constexpr int kBarWidth = 40;
constexpr int kBarLeast = 10;  // a shorter bar shows too little; it goes instead
// The messages name no tool. As the desktop's virtual tablet takes them, the puck comes
// in with a wheel message, and a tool with nothing held leaves after this much silence:
// the next message is the pen's until a wheel turns again.
constexpr bigtime_t kToolLeaves = 500000;

const char kHideCursor[] = "\033[?25l";
const char kShowCursor[] = "\033[?25h";
const char kClearLine[] = "\033[2K";
const char kClearBelow[] = "\033[J";
const char kClearScreen[] = "\033[H\033[2J";

// The widest a line may be on a terminal of columns (0: no limit). One column stays
// free: a line that fills the last one wraps on some terminals, and the view would no
// longer know how many lines it drew.
size_t room(int columns) {
    return columns > 0 ? static_cast<size_t>(columns - 1) : std::string::npos;
}

// The first of the forms, richest first, that fits; else the last, cut to fit.
std::string fit(const std::vector<std::string>& forms, int columns) {
    size_t most = room(columns);
    for (const std::string& form : forms)
        if (form.size() <= most)
            return form;
    return forms.back().substr(0, most);
}

std::string fixed(double value, int decimals) {
    char text[48];
    snprintf(text, sizeof(text), "%.*f", decimals, std::isfinite(value) ? value : 0.0);
    return text;
}

// A coordinate in the tablet's units, when the range is known.
std::string raw(float value, float max) {
    return max > 0 ? fixed(std::round(static_cast<double>(value) * static_cast<double>(max)), 0)
                   : "?";
}

std::string buttons_text(int32 buttons) {
    if (buttons == 0)
        return "none";
    std::string text;
    for (int bit = 0; bit < 4; bit++)
        if ((buttons & (1 << bit)) != 0)
            text += (text.empty() ? "" : "+") + std::to_string(1 << bit);
    return text;
}

std::string tablet_line(const platform::DetectionReport& report) {
    using Stage = platform::DetectionReport::Stage;
    switch (report.stage) {
        case Stage::kChecking:
            return "looking for a tablet on " + report.port;
        case Stage::kCannotOpen:
            return report.port + " does not open";
        case Stage::kCannotWrite:
            return report.port + " takes no command";
        case Stage::kAnswered:
            return report.port + " answered \"" + report.model + "\": no tablet";
        case Stage::kFound:
            return report.family + " \"" + report.model + "\" on " + report.node + ", range " +
                   fixed(report.maxX, 0) + " x " + fixed(report.maxY, 0);
        case Stage::kLost:
            return "the tablet on " + report.node + " is gone";
    }
    return "";
}

}  // namespace

WatchView::WatchView(std::ostream& out, Options options) : fOut(out), fOptions(std::move(options)) {
    if (!fOptions.clock)
        fOptions.clock = [] { return system_time(); };
    fPen.tablet = "looking for a tablet";
}

WatchView::~WatchView() {
    Finish();
}

bool WatchView::Started() {
    if (fOptions.live && !fDrawer.joinable())
        fDrawer = std::thread([this] { DrawLoop(); });
    return true;
}

void WatchView::Deliver(const PenMessage& pen, const BMessage&) {
    std::string line;
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (fFirst < 0)
            fFirst = pen.when;
        if (fLast >= 0 && pen.when - fLast >= kToolLeaves && fPen.buttons == 0)
            fPen.tool = "pen";
        fLast = pen.when;
        bigtime_t now = fOptions.clock();
        fRecent.push_back(now);
        fRecent.erase(fRecent.begin(),
                      std::find_if(fRecent.begin(), fRecent.end(),
                                   [now](bigtime_t t) { return now - t < kRateWindow; }));
        fPen.messages++;
        if (pen.what == B_MOUSE_WHEEL_CHANGED) {
            fPen.tool = "puck";
            fPen.wheel = pen.wheelY;
        } else {
            fPen.x = pen.x;
            fPen.y = pen.y;
            fPen.tiltX = pen.tiltX;
            fPen.tiltY = pen.tiltY;
            fPen.pressure = pen.pressure;
        }
        if (pen.Has(PenMessage::kButtons))
            fPen.buttons = pen.buttons;
        if (pen.what == B_MOUSE_DOWN) {
            if (pen.eraser)
                fPen.tool = "eraser";
            fPen.clicked = pen.clicks == 2;
        }
        if (pen.what == B_MOUSE_UP && fPen.buttons == 0 && fPen.tool == "eraser")
            fPen.tool = "pen";
        if (!fOptions.live)
            line = PlainLine(pen, fPen, fFirst, Size().columns);
        fDirty = true;
    }
    if (fOptions.live)
        fChanged.notify_one();
    else
        fOut << line << "\n" << std::flush;
    CheckWritten();
}

void WatchView::Detected(const platform::DetectionReport& report) {
    std::string line = tablet_line(report);
    {
        std::lock_guard<std::mutex> lock(fLock);
        fPen.tablet = line;
        if (report.stage == platform::DetectionReport::Stage::kFound) {
            fPen.maxX = report.maxX;
            fPen.maxY = report.maxY;
        }
        fDirty = true;
    }
    if (fOptions.live)
        fChanged.notify_one();
    else
        fOut << fit({"tablet: " + line}, Size().columns) << "\n" << std::flush;
    CheckWritten();
}

void WatchView::TabletReplaced() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fPen.tool = "pen";
        fDirty = true;
    }
    fChanged.notify_one();
}

void WatchView::Resized() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fResized = true;
        fDirty = true;
    }
    fChanged.notify_one();
}

TerminalSize WatchView::Size() const {
    return fOptions.size ? fOptions.size() : TerminalSize();
}

void WatchView::Finish() {
    std::unique_lock<std::mutex> lock(fLock);
    fStopping = true;
    fChanged.notify_all();
    if (!fDrawer.joinable())
        return;
    auto done = [this] { return fDrawerDone; };
    if (!fDrawerEnded.wait_for(lock, std::chrono::microseconds(kFinishPatience), done) &&
        fOptions.abandon) {
        // Held in a write the terminal does not take: the output is cut short and the
        // write interrupted (again, should the signal come before the write began).
        fOptions.abandon();
        static std::once_flag handler;
        std::call_once(handler, [] {
            struct sigaction action = {};
            action.sa_handler = [](int) {};  // only to end the write, without SA_RESTART
            sigemptyset(&action.sa_mask);
            sigaction(kInterruptSignal, &action, nullptr);
        });
        while (!fDrawerEnded.wait_for(lock, std::chrono::milliseconds(20), done))
            pthread_kill(fDrawer.native_handle(), kInterruptSignal);
    }
    lock.unlock();
    fDrawer.join();
}

void WatchView::CheckWritten() {
    if (fOut.fail() && !fFailSaid.exchange(true) && fOptions.failed)
        fOptions.failed();
}

std::vector<std::string> WatchView::Screen() {
    TerminalSize size = Size();
    std::lock_guard<std::mutex> lock(fLock);
    return ScreenLocked(size);
}

std::vector<std::string> WatchView::ScreenLocked(TerminalSize size) const {
    const PenState& p = fPen;
    const int columns = size.columns;
    bool pressed = p.pressure > 0;
    double threshold = static_cast<double>(fOptions.threshold);
    // The reported pressure starts at the threshold; the bar shows it on the tablet's
    // own scale, where the threshold stands.
    double onTablet = pressed ? threshold + p.pressure * (1.0 - threshold) : 0.0;
    long rate = 0;
    bigtime_t now = fOptions.clock();
    for (bigtime_t t : fRecent)
        rate += now - t < kRateWindow ? 1 : 0;

    // The pressure follows the tablet's reading, not the tip: just after the tip goes
    // up a message can still carry some, with nothing pressed.
    std::string value = fixed(p.pressure, 2);
    std::string note = !pressed         ? " (below the threshold " + fixed(threshold, 2) + ")"
                       : p.buttons == 0 ? " (nothing pressed)"
                                        : "";
    // The bar is what gives way first: shorter, then without the note, then gone.
    std::vector<std::string> pressure;
    for (const std::string& after : {note, std::string()}) {
        size_t most = room(columns), taken = 10 + 2 + 1 + value.size() + after.size();
        size_t cells = most == std::string::npos ? kBarWidth
                       : most > taken            ? std::min<size_t>(kBarWidth, most - taken)
                                                 : 0;
        if (cells >= kBarLeast)
            pressure.push_back("pressure  " +
                               PressureBar(static_cast<float>(onTablet), fOptions.threshold,
                                           static_cast<int>(cells)) +
                               " " + value + after);
    }
    pressure.push_back("pressure  " + value + note);
    pressure.push_back("pressure  " + value);
    std::string rates = std::to_string(rate);
    std::string all = std::to_string(p.messages);

    std::vector<std::string> lines = {
        fit({"quorvane watch (Ctrl-C ends)", "quorvane watch"}, columns),
        fit({"tablet    " + p.tablet}, columns),
        fit({"tool      " + p.tool}, columns),
        fit({"position  x " + raw(p.x, p.maxX) + " (" + fixed(p.x, 4) + ")   y " +
                 raw(p.y, p.maxY) + " (" + fixed(p.y, 4) + ")",
             "position  x " + fixed(p.x, 4) + "  y " + fixed(p.y, 4)},
            columns),
        fit(pressure, columns),
        fit({"tilt      " + fixed(p.tiltX, 0) + " " + fixed(p.tiltY, 0)}, columns),
        fit({"buttons   " + buttons_text(p.buttons) +
             (p.clicked && p.buttons != 0 ? " double click" : "")},
            columns),
        fit({"wheel     " + fixed(p.wheel, 0)}, columns),
        fit({"messages  " + rates + " a second, " + all + " in all",
             "messages  " + rates + "/s, " + all + " in all", "messages  " + rates + "/s"},
            columns),
    };
    // A terminal too low for the view: the title goes first, then the lines at the end,
    // and one row stays for the cursor below.
    if (size.rows > 0 && lines.size() >= static_cast<size_t>(size.rows)) {
        lines.erase(lines.begin());
        lines.resize(std::min(lines.size(), static_cast<size_t>(std::max(size.rows - 1, 1))));
    }
    return lines;
}

std::string WatchView::PressureBar(float pressure, float threshold, int width) {
    auto cell = [width](double value) {
        return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * width));
    };
    int filled = cell(static_cast<double>(pressure));
    int mark = cell(static_cast<double>(threshold));
    std::string bar = "[";
    for (int i = 0; i < width; i++)
        bar += i == mark ? '|' : (i < filled ? '#' : '.');
    return bar + "]";
}

std::string WatchView::PlainLine(const PenMessage& message, const PenState& pen, bigtime_t since,
                                 int columns) {
    std::string time = fixed(static_cast<double>(message.when - since) / 1e6, 6) + "  ";
    std::string kind;
    switch (message.what) {
        case B_MOUSE_MOVED:
            kind = "move ";
            break;
        case B_MOUSE_DOWN:
            kind = "down ";
            break;
        case B_MOUSE_UP:
            kind = "up   ";
            break;
        case B_MOUSE_WHEEL_CHANGED:
            return fit({time + "wheel " + fixed(message.wheelY, 0) + "  buttons " +
                        buttons_text(pen.buttons)},
                       columns);
        default:
            return fit({time + "message " + std::to_string(message.what)}, columns);
    }
    std::string rest =
        "  pressure " + fixed(pen.pressure, 2) + "  buttons " + buttons_text(pen.buttons);
    if (message.Has(PenMessage::kClicks))
        rest += "  clicks " + std::to_string(message.clicks);
    std::string at = "  x " + fixed(pen.x, 4) + " (" + raw(pen.x, pen.maxX) + ")  y " +
                     fixed(pen.y, 4) + " (" + raw(pen.y, pen.maxY) + ")";
    std::string near = "  x " + fixed(pen.x, 4) + "  y " + fixed(pen.y, 4);
    // Narrower: the tablet's units go first, then the time.
    return fit({time + kind + " " + pen.tool + at + rest,
                time + kind + " " + pen.tool + near + rest, kind + " " + pen.tool + near + rest},
               columns);
}

void WatchView::Draw(const std::vector<std::string>& lines, bool anew) {
    std::string text;
    if (!fDrawing)
        text += kHideCursor;
    if (fDrawing && anew)
        text += kClearScreen;  // a resized terminal may have rewrapped what was drawn
    else if (fDrawn > 0)
        text += "\033[" + std::to_string(fDrawn) + "A\r";  // back to the view's first line
    for (const std::string& line : lines)
        text += kClearLine + line + "\n";
    if (lines.size() < fDrawn)
        text += kClearBelow;  // the lines a lower terminal no longer has room for
    fOut << text << std::flush;
    CheckWritten();
    fDrawing = true;
    fDrawn = lines.size();
}

void WatchView::DrawLoop() {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fChanged.wait_for(lock, kIdleFrame, [this] { return fDirty || fStopping; });
        fDirty = false;
        lock.unlock();
        TerminalSize size = Size();
        lock.lock();
        // A resize whose signal was lost still shows at the next frame.
        bool anew = fResized || size.columns != fDrawnColumns;
        fResized = false;
        fDrawnColumns = size.columns;
        std::vector<std::string> lines = ScreenLocked(size);
        bool stopping = fStopping;
        lock.unlock();
        Draw(lines, anew);
        if (stopping) {
            fOut << kShowCursor << std::flush;
            lock.lock();
            fDrawerDone = true;
            fDrawerEnded.notify_all();
            return;
        }
        // One frame at most per kFrame; Finish cuts the wait short.
        lock.lock();
        fChanged.wait_for(lock, kFrame, [this] { return fStopping; });
    }
}

}  // namespace host
