#include "Demo.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OS.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "SerialTablet.h"

namespace host {

void StrokeRecorder::Add(const BMessage& message) {
    if (message.what != B_MOUSE_MOVED && message.what != B_MOUSE_DOWN && message.what != B_MOUSE_UP)
        return;
    Sample s{0, 0, 0, false};
    int32 buttons = 0;
    if (message.FindFloat("x", &s.x) != B_OK || message.FindFloat("y", &s.y) != B_OK)
        return;
    message.FindFloat("be:tablet_pressure", &s.pressure);
    message.FindInt32("buttons", &buttons);
    s.pressed = buttons != 0 && message.what != B_MOUSE_UP;
    fSamples.push_back(s);
}

bool StrokeRecorder::WriteSvg(const std::string& path, std::string* error) const {
    const double kWidth = 800, kHeight = 600;  // the tablet's 0..1 square, scaled
    std::ofstream svg(path);
    if (!svg) {
        *error = "cannot write " + path;
        return false;
    }
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << kHeight << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\" stroke=\"#ccc\"/>\n";
    for (size_t i = 1; i < fSamples.size(); i++) {
        const Sample& a = fSamples[i - 1];
        const Sample& b = fSamples[i];
        char line[256];
        if (a.pressed && b.pressed) {
            double width = 1 + 14 * (a.pressure + b.pressure) / 2;
            snprintf(line, sizeof(line),
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#1a4d8f\" "
                     "stroke-width=\"%.2f\" stroke-linecap=\"round\"/>\n",
                     a.x * kWidth, a.y * kHeight, b.x * kWidth, b.y * kHeight, width);
        } else {
            snprintf(line, sizeof(line),
                     "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#bbb\" "
                     "stroke-width=\"1\" stroke-dasharray=\"3,3\"/>\n",
                     a.x * kWidth, a.y * kHeight, b.x * kWidth, b.y * kHeight);
        }
        svg << line;
    }
    svg << "</svg>\n";
    if (!svg) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {

// A private device root and settings directory, removed at the end.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/quorvane-demo-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            fRoot = pattern;
    }
    ~Scratch() {
        if (!fRoot.empty()) {
            std::string command = "rm -rf '" + fRoot + "'";
            if (system(command.c_str()) != 0)
                fprintf(stderr, "quorvane: could not remove %s\n", fRoot.c_str());
        }
    }
    const std::string& Root() const { return fRoot; }

private:
    std::string fRoot;
};

}  // namespace

int run_demo(DemoOptions options, std::ostream& out, std::ostream& err) {
    Scratch scratch;
    if (scratch.Root().empty()) {
        err << "quorvane: cannot make a private directory for the demo\n";
        return 1;
    }
    std::string config = scratch.Root() + "/config";
    if (mkdir(config.c_str(), 0700) != 0) {
        err << "quorvane: cannot make " << config << "\n";
        return 1;
    }
    // The add-on finds both exactly as it would the real ones.
    setenv("QUORVANE_DEV_ROOT", scratch.Root().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    sim::SerialTablet tablet(sim::kGraphire);
    if (!tablet.IsValid() || tablet.LinkUnder(scratch.Root()).empty()) {
        err << "quorvane: cannot set up the simulated tablet\n";
        return 1;
    }
    std::vector<sim::PenSample> stroke = sim::DemoStroke(sim::kGraphire);
    const uint64 last = stroke.size() - 1;
    tablet.SetPath(std::move(stroke));
    err << "demo: a simulated Graphire on " << tablet.SlavePath()
        << ", seen by the driver as /dev/ports/serial3\n";

    // Without limits of its own the demo ends once the stroke is drawn and the
    // event loop has had a few passes to report the end of it.
    bool untilDone = options.run.count < 0 && options.run.seconds < 0;
    std::thread stopper;
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false, finished = false;
    if (untilDone) {
        tablet.SetPacketHook([&](const sim::PacketEvent& event) {
            if (event.sequence == last) {
                std::lock_guard<std::mutex> lock(doneLock);
                done = true;
                doneChanged.notify_all();
            }
        });
        stopper = std::thread([&] {
            std::unique_lock<std::mutex> lock(doneLock);
            doneChanged.wait(lock, [&] { return done || finished; });
            if (!finished && !doneChanged.wait_for(lock, std::chrono::milliseconds(300),
                                                   [&] { return finished; }))
                request_stop();
        });
    }

    StrokeRecorder strokes;
    auto observe = options.run.observe;
    options.run.observe = [&](const BMessage& message) {
        strokes.Add(message);
        if (observe)
            observe(message);
    };
    int status = run_events(options.run, out, err);
    if (untilDone) {
        {
            std::lock_guard<std::mutex> lock(doneLock);
            finished = true;
            doneChanged.notify_all();
        }
        stopper.join();
    }
    tablet.SetPacketHook(nullptr);

    if (status == 0 && !options.svgPath.empty()) {
        std::string error;
        if (!strokes.WriteSvg(options.svgPath, &error)) {
            err << "quorvane: " << error << "\n";
            return 1;
        }
        err << "demo: strokes drawn in " << options.svgPath << "\n";
    }
    return status;
}

}  // namespace host
