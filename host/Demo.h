// quorvane demo: the embedded default. A simulated Graphire on a pty under a private
// device root draws a scripted stroke through the real add-on; with --usb a simulated
// USB tablet draws it, and a puck turns its wheel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>

#include "Host.h"

namespace host {

struct DemoOptions {
    RunOptions run;
    std::string svgPath;     // draw the strokes here when set
    bool usb = false;        // the USB tablet instead of the serial one
    std::string recordPath;  // record what the tablet sends here when set
    std::string wake;        // the setting wake of the demo's own settings; empty: none
};

int run_demo(DemoOptions options, std::ostream& out, std::ostream& err);

// quorvane events --sim-usb FILE: for the length of the run, a simulated USB tablet
// playing the script in FILE (sim::parse_usb_script) is plugged in at
// /dev/bus/usb/0/1 under the device root, which must be a private one.
int run_events_with_usb_tablet(const RunOptions& options, const std::string& scriptPath,
                               std::ostream& out, std::ostream& err);

// Tells a run when its simulated tablet has sent the last step of its script.
class ScriptEnd {
public:
    void Reached() {
        std::lock_guard<std::mutex> lock(fLock);
        fReached = true;
        fChanged.notify_all();
    }
    // Until the run is over: once the end is reached, the event loop gets a few
    // passes to report it, then the run is asked to stop.
    void StopRunAfterEnd() {
        std::unique_lock<std::mutex> lock(fLock);
        fChanged.wait(lock, [&] { return fReached || fFinished; });
        if (!fFinished &&
            !fChanged.wait_for(lock, std::chrono::milliseconds(300), [&] { return fFinished; }))
            request_stop();
    }
    void Finished() {
        std::lock_guard<std::mutex> lock(fLock);
        fFinished = true;
        fChanged.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fReached = false;
    bool fFinished = false;
};

// Writes the pointer messages' strokes as SVG: pressed segments as lines whose width
// follows the pressure, hover as a thin dashed trail.
class StrokeRecorder {
public:
    void Add(const BMessage& message);
    // Adds every message of the run, before the run's own observer sees it.
    void Follow(RunOptions* run);
    bool WriteSvg(const std::string& path, std::string* error) const;

private:
    struct Sample {
        float x, y, pressure;
        bool pressed;
    };
    std::vector<Sample> fSamples;
};

}  // namespace host
