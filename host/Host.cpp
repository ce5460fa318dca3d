#include "Host.h"

#include "AddOn.h"
#include "ControlProtocol.h"
#include "ControlServer.h"
#include "ExitCodes.h"
#include "InputServer.h"
#include "MessageSink.h"
#include "PortOverride.h"
#include "Progress.h"
#include "Shutdown.h"

#include <platform/Detection.h>

#include <OS.h>
#include <SerialPort.h>
#include <platform/Log.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace host {

// Why a port did not open, from what opening it answered.
static std::string open_failure(status_t result) {
    if (result == B_BAD_VALUE)
        return "not a serial line";
    if (result >= 0)
        return "it opened without a descriptor";
    return strerror(-result);
}

static bool start_device(BInputServerDevice* device) {
    Waiting waiting("the tablet device to start");
    return device->Start(kTabletDeviceName, nullptr) == B_OK;
}

// Says how many messages the queue dropped while the output did not keep up.
static void report_dropped(InputServer& server, std::ostream& err) {
    if (uint64 dropped = server.TakeDropped())
        err << "quorvane: " << dropped << (dropped == 1 ? " message" : " messages")
            << " dropped: the output did not keep up\n";
}

int run_events(const RunOptions& options, std::ostream& err) {
    start_signal_thread();
    clear_stop_request();

    std::string error;
    PortOverride portOverride;
    if (!options.port.empty() && !portOverride.Apply(options.port, &error)) {
        err << "quorvane: " << error << "\n";
        end_shutdown();
        return kExitUsage;
    }

    AddOn addOn;
    bool loaded;
    {
        Waiting waiting("the tablet add-on to load");
        loaded = addOn.Load(options.addonPath, &error);
    }
    if (!loaded) {
        err << "quorvane: " << error << "\n";
        end_shutdown();
        return kExitNoAddOn;
    }

    // The port the add-on probes, for a clear message when nothing answers there.
    std::mutex portLock;
    std::string port;
    std::string portFault;  // why the port came to nothing, when it did not even answer
    // While detection runs; verbose runs show the log lines instead.
    std::unique_ptr<ProgressLine> progress;
    if (!options.verbose)
        progress = std::make_unique<ProgressLine>("quorvane: looking for the tablet");
    platform::set_detection_observer([&](const platform::DetectionReport& report) {
        using Stage = platform::DetectionReport::Stage;
        {
            std::lock_guard<std::mutex> lock(portLock);
            if (report.stage == Stage::kChecking) {
                port = report.port;
                portFault.clear();
                if (progress)
                    progress->SetText("quorvane: looking for the tablet on " + port);
            } else if (report.stage == Stage::kCannotOpen) {
                portFault = open_failure(report.status);
            } else if (report.stage == Stage::kCannotWrite && portFault.empty()) {
                portFault = "it takes nothing written to it";
            }
        }
        for (MessageSink* sink : options.sinks)
            sink->Detected(report);
    });
    platform::set_log_observer([&](int, const std::string& line) {
        if (options.verbose)
            err << line << (line.empty() || line.back() != '\n' ? "\n" : "") << std::flush;
        for (MessageSink* sink : options.sinks)
            sink->LogLine(line);
    });

    InputServer server;
    platform::set_input_server(&server);
    BInputServerDevice* device;
    {
        Waiting waiting("the tablet device to be set up (the tablet's detection)");
        device = addOn.Instantiate();
    }
    {
        std::lock_guard<std::mutex> lock(portLock);
        progress.reset();
    }
    int status = kExitOk;
    if (device == nullptr) {
        err << "quorvane: the add-on " << addOn.Path() << " has no input device\n";
        status = kExitNoAddOn;
    } else if (server.Registered().empty()) {
        std::lock_guard<std::mutex> lock(portLock);
        err << "quorvane: no tablet found on " << (port.empty() ? "the configured port" : port);
        if (!portFault.empty())
            err << " (" << portFault << ")";
        err << "\n";
        status = kExitNoTablet;
    } else if (!start_device(device)) {
        err << "quorvane: the tablet device did not start\n";
        status = kExitNoTablet;
    } else {
        // Control requests reach the device on the server's own thread, as they would
        // from the input server.
        ControlServer control([&server, device](const char* name, uint32 code, BMessage* message) {
            status_t result = device->Control(name, nullptr, code, message);
            // A port switch ('_set' 'tblP' or 'tblU'): the sinks hear of it after the old
            // tablet's last message.
            if (code == CONTROL_SET && message != nullptr &&
                (message->what == CONTROL_SERIAL_PORT || message->what == CONTROL_USB_PORT))
                server.EnqueueMessage(device, new BMessage(kTabletReplaced));
            return result;
        });
        std::string controlError;
        if (control.Start(options.socketPath, &controlError) != B_OK)
            err << "quorvane: no control channel: " << controlError << "\n";
        wake_on_stop(&server);
        bool started = true;
        for (auto sink = options.sinks.begin(); started && sink != options.sinks.end(); sink++)
            started = (*sink)->Started();
        bigtime_t until = options.seconds >= 0
                              ? system_time() + static_cast<bigtime_t>(options.seconds * 1e6)
                              : -1;
        long printed = 0;
        while (started && !stop_requested() && (options.count < 0 || printed < options.count)) {
            std::unique_ptr<BMessage> message = server.Next(until);
            if (!message)
                break;
            if (message->what == kTabletReplaced) {
                for (MessageSink* sink : options.sinks)
                    sink->TabletReplaced();
                continue;
            }
            report_dropped(server, err);
            for (MessageSink* sink : options.sinks)
                sink->Deliver(*message);
            printed++;
        }
        wake_on_stop(nullptr);
        begin_shutdown();
        {
            Waiting waiting("the control channel to stop (a control request still runs)");
            control.Stop();
        }
        Waiting waiting("the tablet device to stop");
        device->Stop(kTabletDeviceName, nullptr);
    }
    begin_shutdown();
    {
        Waiting waiting("the tablet device to be deleted");
        delete device;
    }
    platform::set_input_server(nullptr);
    platform::set_log_observer(nullptr);
    platform::set_detection_observer(nullptr);
    // Messages that arrived after the last one printed are ours to free.
    while (server.Next(0)) {
    }
    report_dropped(server, err);
    end_shutdown();
    return status;
}

}  // namespace host
