// `quorvane watch`: the pen as a person reads it. Live, on a terminal: the tablet
// found at the top and below it, redrawn in place, the tool, the position, the
// pressure against the threshold, the tilt, the buttons, the wheel and the messages a
// second. Plain (not a terminal, a terminal that cannot move the cursor, or asked): one
// readable line a message.
//
// On a terminal no line is ever as wide as it: fields are shortened or dropped to fit,
// the pressure bar first, and a resize redraws the view at the new width.
//
// The terminal's modes are never touched; the live view only hides the cursor while
// it draws and shows it again when it ends, however the run ends short of a kill.
#pragma once

#include <Message.h>
#include <OS.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/MessageSink.h"
#include "base/Terminal.h"

namespace host {

// What the messages have told of the pen so far.
struct PenState {
    std::string tablet;  // the tablet line: what detection said last
    float maxX = 0;      // the tablet's range, 0 before one is found
    float maxY = 0;
    std::string tool = "pen";  // pen, eraser, or puck: the tool of the latest message
    float x = 0, y = 0;        // 0..1
    float tiltX = 0, tiltY = 0;
    float pressure = 0;  // as reported: 0 at the threshold or below, 1 at full pressure
    int32 buttons = 0;
    float wheel = 0;       // the last wheel message's vertical steps
    bool clicked = false;  // the last press was a double click's second
    long messages = 0;     // so far
};

class WatchView : public MessageSink {
public:
    using Clock = std::function<bigtime_t()>;  // µs, monotonic
    struct Options {
        bool live = false;        // redraw in place (a terminal); else a line a message
        float threshold = 0.15f;  // the tip's threshold, for the pressure bar
        Clock clock;              // none: system_time
        // The terminal's size, asked at every frame; none, or zeros: no limit.
        std::function<TerminalSize()> size;
        // Called once, at the first write the output refuses (a full disk, a reader
        // gone): nothing drawn after it can be seen either.
        std::function<void()> failed;
        // Cuts the output short, so that a write blocked on a terminal nobody reads
        // gives up once interrupted; Finish calls it when the drawer is held that long.
        std::function<void()> abandon;
    };

    WatchView(std::ostream& out, Options options);
    ~WatchView() override;
    WatchView(const WatchView&) = delete;
    WatchView& operator=(const WatchView&) = delete;

    bool Started() override;
    void Deliver(const PenMessage& pen, const BMessage& message) override;
    void Detected(const platform::DetectionReport& report) override;
    void TabletReplaced() override;
    // The terminal changed its size: the view is drawn anew (from any thread).
    void Resized();
    // Draws the last state, shows the cursor again and ends the drawing thread. Called
    // by the destructor too; once is enough. A drawer held in a write the terminal does
    // not take is given kFinishPatience, then its output is abandoned: Finish is
    // bounded whatever the terminal does.
    void Finish();
    static constexpr bigtime_t kFinishPatience = 500000;

    // The live view's lines, as they stand, at the terminal's size (for tests).
    std::vector<std::string> Screen();
    // A message as the plain view's line; `since` is the first message's stamp. It
    // fits in columns (0: no limit).
    static std::string PlainLine(const PenMessage& message, const PenState& pen, bigtime_t since,
                                 int columns = 0);
    // The pressure as a bar of width cells with the threshold marked.
    static std::string PressureBar(float pressure, float threshold, int width);

private:
    void Draw(const std::vector<std::string>& lines, bool anew);
    void DrawLoop();
    // Tells options.failed of the output's first refused write.
    void CheckWritten();
    TerminalSize Size() const;
    std::vector<std::string> ScreenLocked(TerminalSize size) const;

    std::ostream& fOut;
    Options fOptions;
    std::mutex fLock;  // everything below
    std::condition_variable fChanged;
    PenState fPen;
    std::vector<bigtime_t> fRecent;  // stamps of the messages of the last second
    bigtime_t fFirst = -1;           // the first message's stamp
    bigtime_t fLast = -1;            // the latest message's stamp
    bool fDirty = false;
    bool fResized = false;  // since the last frame
    bool fStopping = false;
    bool fDrawing = false;  // the cursor is hidden and lines are on the screen
    size_t fDrawn = 0;      // lines drawn last time, to move back over
    int fDrawnColumns = 0;  // the width they were drawn for
    std::thread fDrawer;
    bool fDrawerDone = false;  // the drawer returned
    std::condition_variable fDrawerEnded;
    std::atomic<bool> fFailSaid{false};
};

}  // namespace host
