#include "Session.h"

#include <sys/stat.h>

#include <platform/Detection.h>
#include <platform/DeviceRoot.h>
#include <platform/Log.h>

#include <cstring>

#include "ControlProtocol.h"
#include "PortOverride.h"
#include "base/ExitCodes.h"
#include "base/Progress.h"
#include "base/Shutdown.h"
#include "control/ControlServer.h"
#include "control/DesktopControl.h"
#include "desktop/DesktopSink.h"

namespace host {

namespace {
// How long the host's own line about a failed search waits for the log lines before it.
constexpr bigtime_t kLogFlushWait = 1000000;
}  // namespace

HostSession::HostSession(const RunOptions& options, std::ostream& err, DetectionListener listener)
    : fOptions(options), fErr(err), fListener(std::move(listener)) {}

HostSession::~HostSession() {
    Close();
}

int HostSession::Open() {
    std::string error;
    if (!fOptions.port.empty() && !fPortOverride.Apply(fOptions.port, &error)) {
        fErr << "quorvane: " << error << "\n";
        return kExitUsage;
    }
    bool loaded;
    {
        Waiting waiting("the tablet add-on to load");
        loaded = fAddOn.Load(fOptions.addonPath, &error);
    }
    if (!loaded) {
        fErr << "quorvane: " << error << "\n";
        return kExitNoAddOn;
    }
    int status = Make();
    // Without a tablet the device is still there to take one later (a port switch).
    const bool waiting = status == kExitNoTablet && fDevice != nullptr && fOptions.waitForTablet;
    if (status != kExitOk && !waiting)
        return status;
    bool started = waiting;
    if (!waiting) {
        Waiting on("the tablet device to start");
        started = fDevice->Start(kTabletDeviceName, nullptr) == B_OK;
    }
    if (!started) {
        fErr << "quorvane: the tablet device did not start\n";
        return kExitNoTablet;
    }
    {
        std::lock_guard<std::mutex> lock(fControlLock);
        fState = State::kStarted;
        fOrigins = fOptions.settingOrigins;
        if (!fOptions.settingOriginsGiven) {
            for (const std::string& key : read_settings(kDefaultWake, nullptr).named)
                fOrigins[key] = kOriginFile;
            if (!fOptions.port.empty())
                fOrigins["port"] = kOriginCommandLine;
        }
    }
    // Control requests reach the device on the server's own thread, as they would
    // from the input server. What a peer set is ctl's from then on (a retake is not).
    fControl =
        std::make_unique<ControlServer>([this](const char* name, uint32 code, BMessage* message) {
            status_t answer = Control(name, code, message);
            const char* key = code == CONTROL_SET && message != nullptr
                                  ? setting_key_of_request(message->what)
                                  : nullptr;
            if (answer == B_OK && key != nullptr) {
                std::lock_guard<std::mutex> lock(fControlLock);
                fOrigins[key] = kOriginCtl;
            }
            return answer;
        });
    if (fControl->Start(fOptions.socketPath, &error) != B_OK)
        fErr << "quorvane: no control channel: " << error << "\n";
    return kExitOk;
}

// The device is made while the sinks hear the detection and the log.
int HostSession::Make() {
    if (!fOptions.verbose)
        fProgress = std::make_unique<ProgressLine>("quorvane: looking for the tablet");
    Observe();
    platform::set_input_server(&fServer);
    fState = State::kMade;
    {
        Waiting waiting("the tablet device to be set up (the tablet's detection)");
        fDevice = fAddOn.Instantiate();
    }
    {
        std::lock_guard<std::mutex> lock(fPortLock);
        fProgress.reset();
    }
    if (fDevice == nullptr) {
        fErr << "quorvane: the add-on " << fAddOn.Path() << " has no input device\n";
        return kExitNoAddOn;
    }
    if (fServer.Registered().empty()) {
        fNotFound = !fOptions.waitForTablet;
        return kExitNoTablet;
    }
    return kExitOk;
}

void HostSession::Observe() {
    platform::set_detection_observer([this](const platform::DetectionReport& report) {
        using Stage = platform::DetectionReport::Stage;
        bool replaced = false;
        {
            std::lock_guard<std::mutex> lock(fPortLock);
            if (report.stage == Stage::kChecking) {
                fPort = report.port;
                fPortFault.clear();
                if (fProgress)
                    fProgress->SetText("quorvane: looking for the tablet on " + fPort);
                // The old tablet is gone and the new one not yet started: the
                // marker's place.
                replaced = fSwitching;
                fSwitching = false;
            } else if (report.stage == Stage::kCannotOpen) {
                fPortFault = describe_open_failure(report.status);
            } else if (report.stage == Stage::kCannotWrite && fPortFault.empty()) {
                fPortFault = "it takes nothing written to it";
            }
        }
        if (replaced)
            Enqueue(HostEvent::Kind::kTabletReplaced);
        HostEvent event;
        event.kind = HostEvent::Kind::kDetected;
        event.report = report;
        fServer.Enqueue(std::move(event));
        if (fListener)
            fListener(report);
    });
    // In line with the messages of the pass that took the report: the tablet tells it
    // on the event thread, before them.
    platform::set_proximity_observer([this](const platform::ProximityReport& report) {
        HostEvent event;
        event.kind = HostEvent::Kind::kProximity;
        event.proximity = report;
        fServer.Enqueue(std::move(event));
    });
    if (fOptions.verbose)
        fLogMirror = std::make_unique<LogMirror>(fErr);
    platform::set_log_observer([this](int, const std::string& line) {
        if (fLogMirror)
            fLogMirror->Add(line);
        HostEvent event;
        event.kind = HostEvent::Kind::kLogLine;
        event.line = line;
        fServer.Enqueue(std::move(event));
    });
}

void HostSession::Enqueue(HostEvent::Kind kind) {
    HostEvent event;
    event.kind = kind;
    fServer.Enqueue(std::move(event));
}

void HostSession::SayNoTablet() {
    if (!fNotFound)
        return;
    fNotFound = false;
    if (fLogMirror)
        fLogMirror->Flush(kLogFlushWait);  // the add-on's lines of the search come first
    std::lock_guard<std::mutex> lock(fPortLock);
    // Without a USB bus the roster says so in a text of its own with no line end;
    // the host's line starts on a line of its own after it. (With --verbose the log
    // lines in between have ended it.)
    struct stat bus;
    if (!fLogMirror && is_usb_port(fPort) &&
        lstat(platform::resolve_device_path("/dev/bus/usb").c_str(), &bus) != 0)
        fErr << "\n";
    fErr << "quorvane: no tablet found on " << (fPort.empty() ? "the configured port" : fPort);
    if (!fPortFault.empty())
        fErr << " (" << fPortFault << ")";
    fErr << "\n";
}

status_t HostSession::Control(const char* name, uint32 code, BMessage* message) {
    std::lock_guard<std::mutex> lock(fControlLock);
    if (fState != State::kStarted)
        return B_NO_INIT;  // the device is stopping, or never started
    // The desktop's settings are the host's: the device never sees them.
    if (fOptions.desktop != nullptr && code == CONTROL_SET && message != nullptr &&
        is_desktop_control(message->what) && name != nullptr &&
        strcmp(name, kTabletDeviceName) == 0)
        return fOptions.desktop->Control(message);
    // A port switch ('_set' 'tblP' or 'tblU'): the sinks hear of it after the old
    // tablet's last message, as its detection begins (see Observe).
    const bool portSwitch =
        code == CONTROL_SET && message != nullptr &&
        (message->what == CONTROL_SERIAL_PORT || message->what == CONTROL_USB_PORT);
    if (portSwitch) {
        std::lock_guard<std::mutex> port(fPortLock);
        fSwitching = true;
    }
    status_t result = fDevice->Control(name, nullptr, code, message);
    if (portSwitch) {
        // An add-on that reports no detection: once the switch is over.
        bool pending;
        {
            std::lock_guard<std::mutex> port(fPortLock);
            pending = fSwitching;
            fSwitching = false;
        }
        if (pending)
            Enqueue(HostEvent::Kind::kTabletReplaced);
    }
    // The running settings read back: the desktop's after the device's.
    if (fOptions.desktop != nullptr && result == B_OK && code == CONTROL_GET &&
        message != nullptr && message->what == CONTROL_SETTINGS && name != nullptr &&
        strcmp(name, kTabletDeviceName) == 0) {
        DesktopSettings desktop = fOptions.desktop->Settings();
        for (const DesktopSettingRow& row : desktop_setting_rows())
            message->AddString(row.key, row.format(desktop).c_str());
    }
    // And where each came from.
    if (result == B_OK && code == CONTROL_GET && message != nullptr &&
        message->what == CONTROL_SETTINGS && name != nullptr &&
        strcmp(name, kTabletDeviceName) == 0) {
        std::vector<std::string> keys;
        for (const ControlSetting& setting : kControlSettings)
            keys.push_back(setting.key);
        for (const DesktopSettingRow& row : desktop_setting_rows())
            keys.push_back(row.key);
        for (const std::string& key : keys) {
            auto origin = fOrigins.find(key);
            message->AddString(("origin:" + key).c_str(),
                               origin != fOrigins.end() ? origin->second.c_str() : kOriginDefault);
        }
    }
    return result;
}

status_t HostSession::Retake() {
    std::string port;
    {
        std::lock_guard<std::mutex> lock(fPortLock);
        port = fPort;
    }
    // The name goes back as it was detected ("usb" too): a serial switch takes any
    // name as it stands.
    BMessage message(CONTROL_SERIAL_PORT);
    message.AddString("port", port.c_str());
    return Control(kTabletDeviceName, CONTROL_SET, &message);
}

void HostSession::Close() {
    if (fState == State::kClosed)
        return;
    if (fState != State::kNew)
        TakeDown();
    fState = State::kClosed;
    end_shutdown();
}

void HostSession::StopDevice() {
    if (fState != State::kStarted)
        return;
    begin_shutdown();
    {
        Waiting waiting("the control channel to stop (a control request still runs)");
        fControl->Stop();
    }
    Waiting waiting("the tablet device to stop");
    std::lock_guard<std::mutex> lock(fControlLock);
    fState = State::kMade;  // no retake from now on
    fDevice->Stop(kTabletDeviceName, nullptr);
}

void HostSession::TakeDown() {
    StopDevice();
    begin_shutdown();
    {
        Waiting waiting("the tablet device to be deleted");
        delete fDevice;
        fDevice = nullptr;
    }
    platform::set_input_server(nullptr);
    platform::set_log_observer(nullptr);
    fLogMirror.reset();  // writes what it still holds
    platform::set_detection_observer(nullptr);
    platform::set_proximity_observer(nullptr);
    // Messages that arrived after the last one delivered are ours to free.
    while (fServer.Next(0)) {
    }
    report_dropped(fServer, fErr);
}

}  // namespace host
