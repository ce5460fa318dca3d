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

#include <platform/PrivateDir.h>

#include "Record.h"
#include "SerialTablet.h"
#include "Settings.h"
#include "UsbTablet.h"
#include "base/ExitCodes.h"
#include "control/SettingsText.h"
#include "out/OutputFile.h"
#include "out/StrokeRecorder.h"
#include "run/ScriptEnd.h"

namespace host {

namespace {

const char kDemoUsbNode[] = "/dev/bus/usb/0/1";

// The demo's own settings directory under scratch, with its settings file: its
// tablet's port, and how the event thread is woken. The add-on finds the settings and
// the device root exactly as it would the real ones.
int make_settings(const std::string& scratch, const DemoOptions& options, std::ostream& err) {
    std::string config = scratch + "/config";
    if (mkdir(config.c_str(), 0700) != 0) {
        err << "quorvane: cannot make " << config << "\n";
        return kExitFailure;
    }
    setenv("QUORVANE_DEV_ROOT", scratch.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::ofstream settings(config + "/Tablet_Settings");
    if (options.usb)
        settings << "port = usb\n";
    if (!options.wake.empty())
        settings << "wake = " << options.wake << "\n";
    settings.close();
    if (!settings) {
        err << "quorvane: cannot write the demo's settings in " << config << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

// The simulated tablet that draws the demo's stroke.
struct DemoTablet {
    std::unique_ptr<sim::SerialTablet> serial;
    std::unique_ptr<sim::UsbTablet> usb;
    std::unique_ptr<sim::UsbDevice> hub;

    // Sets it up under scratch and gives it the stroke; end hears when its last report
    // has gone out.
    int Start(const DemoOptions& options, const std::string& scratch, ScriptEnd& end,
              std::ostream& err) {
        if (options.usb) {
            usb = std::make_unique<sim::UsbTablet>(*options.usbModel);
            // A root hub beside it, as on any bus; the driver passes it by.
            hub = std::make_unique<sim::UsbDevice>(sim::usb_hub_data(0x1d6b));
            if (hub->Publish("/dev/bus/usb/0/hub") != B_OK || usb->Publish(kDemoUsbNode) != B_OK) {
                err << "quorvane: cannot set up the simulated USB tablet\n";
                return kExitFailure;
            }
            std::vector<sim::UsbSample> stroke = sim::usb_demo_stroke(*options.usbModel);
            const uint64 last = stroke.size() - 1;
            usb->SetPath(stroke);
            usb->SetReportHook([&end, last](const sim::UsbReportEvent& event) {
                if (event.sequence == last)
                    end.Reached();
            });
            err << "demo: a simulated USB tablet, " << options.usbModel->productName << ", at "
                << kDemoUsbNode << "\n";
            return kExitOk;
        }
        serial = std::make_unique<sim::SerialTablet>(sim::kGraphire);
        if (!serial->IsValid() || serial->LinkUnder(scratch, kDefaultPort).empty()) {
            err << "quorvane: cannot set up the simulated tablet\n";
            return kExitFailure;
        }
        std::vector<sim::PenSample> stroke = sim::demo_stroke(sim::kGraphire);
        const uint64 last = stroke.size() - 1;
        serial->SetPath(std::move(stroke));
        serial->SetPacketHook([&end, last](const sim::PacketEvent& event) {
            if (event.sequence == last)
                end.Reached();
        });
        err << "demo: a simulated Graphire on " << serial->SlavePath() << ", seen by the driver as "
            << kDefaultPort << "\n";
        return kExitOk;
    }
    // The end hears no more.
    void Unhook() {
        if (serial)
            serial->SetPacketHook(nullptr);
        if (usb)
            usb->SetReportHook(nullptr);
    }
};

}  // namespace

int run_demo(DemoOptions options, std::ostream& err) {
    // The drawing's file is checked and made before anything runs.
    std::string error;
    OutputFile svg;
    if (!options.svgPath.empty() && !svg.Create(options.svgPath, &error)) {
        err << "quorvane: " << error << "\n";
        return kExitCannotCreate;
    }
    start_signal_thread();                 // before the simulated tablet's threads
    platform::PrivateDir scratch("demo");  // the device root and settings directory
    if (scratch.Path().empty()) {
        err << "quorvane: cannot make a private directory for the demo\n";
        return kExitFailure;
    }
    int status = make_settings(scratch.Path(), options, err);
    if (status != kExitOk)
        return status;
    // The demo's tablet and wake are its own; nothing else of it is the user's.
    options.run.settingOrigins["port"] = kOriginCommandLine;
    if (!options.wake.empty())
        options.run.settingOrigins["wake"] = kOriginCommandLine;
    options.run.settingOriginsGiven = true;
    // The demo ends once the stroke is drawn, or at a limit of the run's that comes first.
    ScriptEnd end;
    DemoTablet tablet;
    if ((status = tablet.Start(options, scratch.Path(), end, err)) != kExitOk)
        return status;

    std::thread stopper([&end] { end.StopRunAfterEnd(); });
    StrokeRecorder strokes;
    options.run.sinks.push_back(&strokes);
    status = options.recordPath.empty()
                 ? run_events(options.run, err)
                 : run_record(RecordOptions{options.recordPath, ""}, options.run, err);
    end.Finished();
    stopper.join();
    tablet.Unhook();

    if (status == 0 && !options.svgPath.empty()) {
        if (!strokes.WriteSvg(svg.TemporaryPath(), &error) || !svg.Commit(&error)) {
            err << "quorvane: " << error << "\n";
            return kExitIoError;
        }
        err << "demo: strokes drawn in " << options.svgPath << "\n";
    }
    return status;
}

}  // namespace host
