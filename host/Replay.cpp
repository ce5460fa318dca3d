/*
 * Plays a recording back as a simulated tablet and runs the host against it. The file is parsed,
 * and planned too when it is USB, before anything is set up; then a private device root is made
 * and either a serial or a USB player starts under it. run_events holds the calling thread while a
 * second thread waits for the script's end to stop the run. Strokes gathered on the way are drawn
 * as SVG only after a run that returned 0.
 */
#include "Replay.h"

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "Demo.h"
#include "ExitCodes.h"
#include "PrivateDir.h"
#include "Recording.h"
#include "ReplayTablet.h"
#include "Settings.h"

namespace host {

namespace {

// Where the played tablet appears under the private device root; recorded names are
// not used, so a recording cannot name where anything is made.
const char kUsbNode[] = "/dev/bus/usb/0/1";

}  // namespace

int run_replay(ReplayOptions options, std::ostream& out, std::ostream& err) {
    // Written as a negation so that NaN is refused too: it compares false with everything, and
    // "speed <= 0" would let it by.
    if (!(options.speed > 0)) {
        err << "quorvane: --speed needs a number above 0\n";
        return kExitUsage;
    }
    std::ifstream file(options.path, std::ios::binary);
    if (!file) {
        err << "quorvane: cannot read " << options.path << "\n";
        return kExitNoInput;
    }
    sim::Recording recording;
    std::string error;
    if (!sim::parse_recording(file, &recording, &error)) {
        err << "quorvane: " << options.path << ": " << error << "\n";
        return kExitDataError;
    }
    sim::UsbReplayPlan plan;
    bool usb = recording.header.kind == "usb";
    if (usb && !sim::plan_usb_replay(recording, &plan, &error)) {
        err << "quorvane: " << options.path << ": " << error << "\n";
        return kExitDataError;
    }

    start_signal_thread();  // before the player's threads
    PrivateDir root("replay");
    if (root.Path().empty()) {
        err << "quorvane: cannot make a private directory for the replay\n";
        return kExitFailure;
    }
    // Declared after root, so on every return the variable is put back before the directory it
    // names is removed.
    ScopedEnv deviceRoot("QUORVANE_DEV_ROOT", root.Path());
    // The players' callbacks hold a reference to this, so it is declared before them and outlives
    // them on the early returns as well.
    ScriptEnd end;
    std::unique_ptr<sim::SerialReplay> serial;
    std::unique_ptr<sim::UsbReplay> device;
    if (usb) {
        device = std::make_unique<sim::UsbReplay>(std::move(plan), options.speed);
        if (device->Publish(kUsbNode) != B_OK) {
            err << "quorvane: cannot set up the simulated USB tablet\n";
            return kExitFailure;
        }
        options.run.port = "usb";
        device->Start([&end] { end.Reached(); });
    } else {
        serial = std::make_unique<sim::SerialReplay>(recording, options.speed);
        // The line is linked under the private root by the default port's name, the same name the
        // run is given below.
        if (!serial->IsValid() || serial->LinkUnder(root.Path(), kDefaultPort).empty()) {
            err << "quorvane: cannot set up the simulated tablet\n";
            return kExitFailure;
        }
        options.run.port = kDefaultPort;
        serial->Start([&end] { end.Reached(); });
    }
    err << "replay: " << options.path << " (" << recording.header.kind << ", "
        << recording.header.family << " " << recording.header.model << ") as " << options.run.port
        << "\n";

    // Needs a thread of its own because run_events does not return until the run is over.
    std::thread stopper([&end] { end.StopRunAfterEnd(); });
    StrokeRecorder strokes;
    // Works on the run's options through a pointer, so it has to come before run_events is given
    // them.
    strokes.Follow(&options.run);
    int status = run_events(options.run, out, err);
    // Comes before the join because a run can end while the script is still playing, with the
    // stopper waiting for its end.
    end.Finished();
    stopper.join();
    // The players go before the device root they live in.
    serial.reset();
    device.reset();

    // A drawing that cannot be written turns a successful run into kExitFailure; a failed run
    // keeps its own status.
    if (status == 0 && !options.svgPath.empty()) {
        if (!strokes.WriteSvg(options.svgPath, &error)) {
            err << "quorvane: " << error << "\n";
            return kExitFailure;
        }
        err << "replay: strokes drawn in " << options.svgPath << "\n";
    }
    return status;
}

}  // namespace host
