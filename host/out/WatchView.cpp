#include "WatchView.h"

#include <InputServerDevice.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace host {

namespace {

constexpr bigtime_t kRateWindow = 1000000;  // messages a second, over the last second
// Redrawn at most this often: a tablet sends up to 200 reports a second, more than a
// terminal shows or an eye follows.
constexpr auto kFrame = std::chrono::milliseconds(40);
// And at least this often, so the rate falls when the pen goes quiet.
constexpr auto kIdleFrame = std::chrono::milliseconds(500);
constexpr int kBarWidth = 40;

const char kHideCursor[] = "\033[?25l";
const char kShowCursor[] = "\033[?25h";
const char kClearLine[] = "\033[2K";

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
            line = PlainLine(pen, fPen, fFirst);
        fDirty = true;
    }
    if (fOptions.live)
        fChanged.notify_one();
    else
        fOut << line << "\n" << std::flush;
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
        fOut << "tablet: " << line << "\n" << std::flush;
}

void WatchView::TabletReplaced() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fPen.tool = "pen";
        fDirty = true;
    }
    fChanged.notify_one();
}

void WatchView::Finish() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fStopping = true;
    }
    fChanged.notify_one();
    if (fDrawer.joinable())
        fDrawer.join();
}

std::vector<std::string> WatchView::Screen() {
    std::lock_guard<std::mutex> lock(fLock);
    return ScreenLocked();
}

std::vector<std::string> WatchView::ScreenLocked() const {
    const PenState& p = fPen;
    bool pressed = p.pressure > 0;
    double threshold = static_cast<double>(fOptions.threshold);
    // The reported pressure starts at the threshold; the bar shows it on the tablet's
    // own scale, where the threshold stands.
    double onTablet = pressed ? threshold + p.pressure * (1.0 - threshold) : 0.0;
    long rate = 0;
    bigtime_t now = fOptions.clock();
    for (bigtime_t t : fRecent)
        rate += now - t < kRateWindow ? 1 : 0;
    return {
        "quorvane watch (Ctrl-C ends)",
        "tablet    " + p.tablet,
        "tool      " + p.tool,
        "position  x " + raw(p.x, p.maxX) + " (" + fixed(p.x, 4) + ")   y " + raw(p.y, p.maxY) +
            " (" + fixed(p.y, 4) + ")",
        "pressure  " + PressureBar(static_cast<float>(onTablet), fOptions.threshold, kBarWidth) +
            " " + fixed(p.pressure, 2) +
            (pressed ? "" : " (below the threshold " + fixed(threshold, 2) + ")"),
        "tilt      " + fixed(p.tiltX, 0) + " " + fixed(p.tiltY, 0),
        "buttons   " + buttons_text(p.buttons) +
            (p.clicked && p.buttons != 0 ? " double click" : ""),
        "wheel     " + fixed(p.wheel, 0),
        "messages  " + std::to_string(rate) + " a second, " + std::to_string(p.messages) +
            " in all",
    };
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

std::string WatchView::PlainLine(const PenMessage& message, const PenState& pen, bigtime_t since) {
    std::string line = fixed(static_cast<double>(message.when - since) / 1e6, 6) + "  ";
    switch (message.what) {
        case B_MOUSE_MOVED:
            line += "move ";
            break;
        case B_MOUSE_DOWN:
            line += "down ";
            break;
        case B_MOUSE_UP:
            line += "up   ";
            break;
        case B_MOUSE_WHEEL_CHANGED:
            return line + "wheel " + fixed(message.wheelY, 0) + "  buttons " +
                   buttons_text(pen.buttons);
        default:
            return line + "message " + std::to_string(message.what);
    }
    line += " " + pen.tool + "  x " + fixed(pen.x, 4) + " (" + raw(pen.x, pen.maxX) + ")  y " +
            fixed(pen.y, 4) + " (" + raw(pen.y, pen.maxY) + ")  pressure " +
            fixed(pen.pressure, 2) + "  buttons " + buttons_text(pen.buttons);
    if (message.Has(PenMessage::kClicks))
        line += "  clicks " + std::to_string(message.clicks);
    return line;
}

void WatchView::Draw(const std::vector<std::string>& lines) {
    std::string text;
    if (!fDrawing)
        text += kHideCursor;
    else if (fDrawn > 0)
        text += "\033[" + std::to_string(fDrawn) + "A\r";  // back to the view's first line
    for (const std::string& line : lines)
        text += kClearLine + line + "\n";
    fOut << text << std::flush;
    fDrawing = true;
    fDrawn = lines.size();
}

void WatchView::DrawLoop() {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fChanged.wait_for(lock, kIdleFrame, [this] { return fDirty || fStopping; });
        fDirty = false;
        std::vector<std::string> lines = ScreenLocked();
        bool stopping = fStopping;
        lock.unlock();
        Draw(lines);
        if (stopping) {
            fOut << kShowCursor << std::flush;
            return;
        }
        // One frame at most per kFrame; Finish cuts the wait short.
        lock.lock();
        fChanged.wait_for(lock, kFrame, [this] { return fStopping; });
    }
}

}  // namespace host
