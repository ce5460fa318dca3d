/*
 * Runs the tablet add-on against a simulated serial or USB tablet, and can draw what comes out of
 * it as an SVG file. run_demo sets up a private device root and settings, gives a tablet a
 * built-in stroke, and hands over to the ordinary event or record run. The recorder joins that run
 * through its observer callback and is written out only after the run succeeds. A helper thread
 * ends an otherwise unlimited run through the shared ScriptEnd. The scripted variant reads its
 * stroke from a file and needs a device root set by the caller.
 */
#include "Demo.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <InputServerDevice.h>
#include <OS.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "ExitCodes.h"
#include "PrivateDir.h"
#include "Record.h"
#include "SerialTablet.h"
#include "Settings.h"
#include "UsbTablet.h"

namespace host {

// Keeps a sample only for pointer messages that carry both coordinates; a missing one drops the
// message without an error. The pressure lookup is not checked, so pressure is optional.
void StrokeRecorder::Add(const BMessage& message) {
    if (message.what != B_MOUSE_MOVED && message.what != B_MOUSE_DOWN && message.what != B_MOUSE_UP)
        return;
    Sample s{0, 0, 0, false};
    int32 buttons = 0;
    if (message.FindFloat("x", &s.x) != B_OK || message.FindFloat("y", &s.y) != B_OK)
        return;
    message.FindFloat("be:tablet_pressure", &s.pressure);
    message.FindInt32("buttons", &buttons);
    // A button-up message ends the stroke even if its buttons field is still non-zero, for example
    // when one of two buttons is released.
    s.pressed = buttons != 0 && message.what != B_MOUSE_UP;
    fSamples.push_back(s);
}

void StrokeRecorder::Follow(RunOptions* run) {
    auto observe = run->observe;
    // The previous observer is captured by value, because run->observe is being replaced and would
    // otherwise call itself. The lambda also holds this, so the recorder must outlive every use of
    // the run options.
    run->observe = [this, observe](const BMessage& message) {
        Add(message);
        if (observe)
            observe(message);
    };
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
            // Maps the average of the two pressures onto 1 to 15 units for pressures of 0 to 1:
            // 0.4 and 0.6 give 1 + 14 * 1.0 / 2 = 8.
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

const char kDemoUsbNode[] = "/dev/bus/usb/0/1";

}  // namespace

int run_demo(DemoOptions options, std::ostream& out, std::ostream& err) {
    start_signal_thread();       // before the simulated tablet's threads
    PrivateDir scratch("demo");  // the device root and settings directory
    if (scratch.Path().empty()) {
        err << "quorvane: cannot make a private directory for the demo\n";
        return kExitFailure;
    }
    std::string config = scratch.Path() + "/config";
    if (mkdir(config.c_str(), 0700) != 0) {
        err << "quorvane: cannot make " << config << "\n";
        return kExitFailure;
    }
    // The add-on finds both exactly as it would the real ones.
    setenv("QUORVANE_DEV_ROOT", scratch.Path().c_str(), 1);
    // Both variables have to be in place before the run loads the add-on, and they stay changed
    // for the rest of the process.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // Without limits of its own the demo ends once the stroke is drawn.
    bool untilDone = options.run.count < 0 && options.run.seconds < 0;
    // Declared before the tablets, so it is destroyed after them: their hooks hold a reference to
    // it.
    ScriptEnd end;

    std::unique_ptr<sim::SerialTablet> serial;
    std::unique_ptr<sim::UsbTablet> usb;
    std::unique_ptr<sim::UsbDevice> hub;
    // The demo's own settings: its tablet's port, and how the event thread is woken.
    std::ofstream settings(config + "/Tablet_Settings");
    if (options.usb)
        settings << "port = usb\n";
    if (!options.wake.empty())
        settings << "wake = " << options.wake << "\n";
    // Closing flushes the buffer, so the check below also sees a write that failed only then. With
    // neither option set the file is left empty.
    settings.close();
    if (!settings) {
        err << "quorvane: cannot write the demo's settings in " << config << "\n";
        return kExitFailure;
    }
    if (options.usb) {
        usb = std::make_unique<sim::UsbTablet>();
        // A root hub beside it, as on any bus; the driver passes it by.
        hub = std::make_unique<sim::UsbDevice>(sim::usb_hub_data(0x1d6b));
        if (hub->Publish("/dev/bus/usb/0/hub") != B_OK || usb->Publish(kDemoUsbNode) != B_OK) {
            err << "quorvane: cannot set up the simulated USB tablet\n";
            return kExitFailure;
        }
        std::vector<sim::UsbSample> stroke = sim::usb_demo_stroke();
        const uint64 last = stroke.size() - 1;
        usb->SetPath(stroke);
        if (untilDone) {
            usb->SetReportHook([&end, last](const sim::UsbReportEvent& event) {
                if (event.sequence == last)
                    end.Reached();
            });
        }
        err << "demo: a simulated USB tablet at " << kDemoUsbNode
            << " (finding it takes two seconds)\n";
    } else {
        serial = std::make_unique<sim::SerialTablet>(sim::kGraphire);
        if (!serial->IsValid() || serial->LinkUnder(scratch.Path(), kDefaultPort).empty()) {
            err << "quorvane: cannot set up the simulated tablet\n";
            return kExitFailure;
        }
        std::vector<sim::PenSample> stroke = sim::demo_stroke(sim::kGraphire);
        // Taken before the move below empties the vector. Sequence numbers are compared with the
        // last index, so a stroke of 200 samples ends at 199.
        const uint64 last = stroke.size() - 1;
        serial->SetPath(std::move(stroke));
        if (untilDone) {
            serial->SetPacketHook([&end, last](const sim::PacketEvent& event) {
                if (event.sequence == last)
                    end.Reached();
            });
        }
        err << "demo: a simulated Graphire on " << serial->SlavePath() << ", seen by the driver as "
            << kDefaultPort << "\n";
    }

    // Started after the last setup step that can return early, since destroying a thread that is
    // still joinable terminates the program.
    std::thread stopper;
    if (untilDone)
        stopper = std::thread([&end] { end.StopRunAfterEnd(); });

    StrokeRecorder strokes;
    strokes.Follow(&options.run);
    int status = options.recordPath.empty()
                     ? run_events(options.run, out, err)
                     : run_record(RecordOptions{options.recordPath, ""}, options.run, out, err);
    if (untilDone) {
        // Wakes the helper whichever wait it is in. Without this the join would hang when the run
        // ended before the stroke did, such as after a failure to open the add-on.
        end.Finished();
        stopper.join();
    }
    if (serial)
        serial->SetPacketHook(nullptr);
    if (usb)
        usb->SetReportHook(nullptr);

    if (status == 0 && !options.svgPath.empty()) {
        std::string error;
        if (!strokes.WriteSvg(options.svgPath, &error)) {
            err << "quorvane: " << error << "\n";
            return kExitFailure;
        }
        err << "demo: strokes drawn in " << options.svgPath << "\n";
    }
    return status;
}

int run_events_with_usb_tablet(const RunOptions& options, const std::string& scriptPath,
                               std::ostream& out, std::ostream& err) {
    // One byte past the limit at most, so that the parser can refuse the script for
    // its length whatever the file is (/dev/zero has no end).
    std::ifstream file(scriptPath, std::ios::binary);
    std::string text(sim::kMaxUsbScriptBytes + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets both the fail and the end-of-file flag, which is the
    // normal case. Failure without end-of-file means that it could not be opened or read.
    if (!file && !file.eof()) {
        err << "quorvane: cannot read the USB script " << scriptPath << "\n";
        return kExitUsage;
    }
    text.resize(static_cast<size_t>(file.gcount()));
    sim::UsbScript script;
    std::string error;
    if (!sim::parse_usb_script(text, &script, &error)) {
        err << "quorvane: " << scriptPath << ": " << error << "\n";
        return kExitUsage;
    }
    // The simulated tablet only ever goes below a device root of its own.
    const char* root = getenv("QUORVANE_DEV_ROOT");
    if (root == nullptr || root[0] == '\0') {
        err << "quorvane: --sim-usb needs QUORVANE_DEV_ROOT, the private device root to plug "
               "the tablet into\n";
        return kExitUsage;
    }
    start_signal_thread();  // before the simulated tablet's thread
    // Lives on this frame, so it stays plugged in until run_events returns. The script is set
    // before the node is published, and the node exists before the driver looks for it.
    sim::UsbTablet tablet;
    tablet.SetScript(std::move(script));
    if (tablet.Publish(kDemoUsbNode) != B_OK) {
        err << "quorvane: cannot plug the simulated USB tablet in at " << root << kDemoUsbNode
            << "\n";
        return kExitFailure;
    }
    return run_events(options, out, err);
}

}  // namespace host
