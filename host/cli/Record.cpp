#include "Record.h"

#include <platform/PrivateDir.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>

#include "Recording.h"
#include "SerialTap.h"
#include "UsbTap.h"
#include "base/ExitCodes.h"
#include "base/ScopedEnv.h"
#include "out/JsonSink.h"
#include "out/OutputFile.h"
#include "out/RecordWriter.h"
#include "run/HotPlug.h"
#include "run/PortOverride.h"

namespace host {

namespace {

// What detection found: the tablet the driver reports, or what a port answered that
// was no tablet's. The header, which names it, begins the file once the device has
// started.
class DetectionNotes : public MessageSink {
public:
    DetectionNotes(RecordWriter& writer, sim::RecordingHeader& header)
        : fWriter(writer), fHeader(header) {}

    void Detected(const platform::DetectionReport& report) override {
        using Stage = platform::DetectionReport::Stage;
        if (report.stage == Stage::kAnswered) {
            fModel = report.model;
            return;
        }
        if (report.stage != Stage::kFound)
            return;
        fFamily = report.family;
        fModel = report.model;
        fMaxX = static_cast<int32>(std::clamp(report.maxX, 0.0f, 1e9f));
        fMaxY = static_cast<int32>(std::clamp(report.maxY, 0.0f, 1e9f));
    }
    bool Started() override {
        Fill(true);
        fWriter.Begin(fHeader);
        fStarted = true;
        return true;
    }
    // After the run: when the device never started, the header says what the port
    // answered and that no tablet was found.
    bool Finish() {
        if (!fStarted)
            Fill(false);
        return fStarted;
    }

private:
    // Once detection has ended: what it found, or "none".
    void Fill(bool found) {
        fHeader.family = found && !fFamily.empty() ? fFamily : "none";
        fHeader.model = fModel;
        fHeader.maxX = found ? fMaxX : 0;
        fHeader.maxY = found ? fMaxY : 0;
    }

    RecordWriter& fWriter;
    sim::RecordingHeader& fHeader;
    // All the run loop's, on the thread that runs it, and read after the run.
    bool fStarted = false;
    std::string fFamily;
    std::string fModel;
    int32 fMaxX = 0;
    int32 fMaxY = 0;
};

// Now, as ISO 8601 in UTC to the second.
std::string utc_now() {
    time_t now = time(nullptr);
    struct tm parts;
    char text[32];
    if (gmtime_r(&now, &parts) == nullptr ||
        strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "";
    return text;
}

// --events FILE: the messages as JSON lines too, made under a temporary name and put
// in place at the end.
class EventsFile {
public:
    // kExitOk, or the exit code of a file that cannot be made, said on err.
    int Create(const std::string& path, std::ostream& err) {
        std::string error;
        if (!fFile.Create(path, &error)) {
            err << "quorvane: " << error << "\n";
            return kExitCannotCreate;
        }
        fStream.open(fFile.TemporaryPath());
        if (!fStream) {
            err << "quorvane: cannot write " << path << "\n";
            return kExitCannotCreate;
        }
        return kExitOk;
    }
    bool IsOpen() const { return fStream.is_open(); }
    std::ofstream& Stream() { return fStream; }
    // Puts the file in place; false with why.
    bool Commit(std::string* error) {
        fStream.close();
        return fFile.Commit(error);
    }

private:
    OutputFile fFile;
    std::ofstream fStream;
};

// The tap in front of the port's hardware, and the port the add-on is given for it.
struct Tap {
    std::unique_ptr<SerialTap> serial;
    std::unique_ptr<UsbTap> usb;
    std::unique_ptr<ScopedEnv> root;
    std::string addOnPort;

    // Puts the tap in place under dir, and says in header what it taps; kExitOk, or
    // the exit code of a port with no tablet to tap, said on err.
    int Open(const std::string& port, const std::string& dir, RecordWriter& writer,
             sim::RecordingHeader* header, std::ostream& err) {
        std::string error;
        if (is_usb_port(port)) {
            header->kind = "usb";
            usb = std::make_unique<UsbTap>(writer);
            std::string node;
            if (!usb->Open(dir, &node, &error)) {
                err << "quorvane: " << error << "\n";
                return kExitNoTablet;
            }
            header->port = node;
            addOnPort = "usb";
            root = std::make_unique<ScopedEnv>("QUORVANE_DEV_ROOT", dir);
            err << "record: the USB tablet at " << node << "\n";
            return kExitOk;
        }
        header->kind = "serial";
        serial = std::make_unique<SerialTap>(writer);
        if (!serial->Open(port, dir, &error)) {
            err << "quorvane: " << error << "\n";
            return kExitNoTablet;
        }
        addOnPort = serial->AddOnPort();
        serial->Start();
        err << "record: the serial line " << port << "\n";
        return kExitOk;
    }
};

// After the run: the recording and the events file put in place, and what was
// recorded said; the run's status, unless the files did not take everything.
int finish(int status, const RecordOptions& options, Tap& tap, DetectionNotes& notes,
           RecordWriter& writer, const sim::RecordingHeader& header, EventsFile& events,
           std::ostream& err) {
    if (tap.serial)
        tap.serial->Stop();
    bool started = notes.Finish();
    std::string error;
    bool whole = writer.Finish(header, &error);
    if (events.IsOpen()) {
        std::string eventsError;
        if (!events.Commit(&eventsError) && whole) {
            whole = false;
            error = eventsError;
        }
    }
    if (!whole) {
        err << "quorvane: " << error << "\n";
        return status != kExitOk && status != kExitFailure ? status : kExitIoError;
    }
    err << "record: " << writer.Records() << " records in "
        << (options.path == "-" ? std::string("standard output") : options.path) << "\n";
    if (status == kExitNoTablet && !started)
        err << "record: no tablet was found; what the port answered is in the recording\n";
    return status;
}

}  // namespace

int run_record(const RecordOptions& options, RunOptions run, std::ostream& err) {
    start_signal_thread();  // before the tap's threads
    std::string error;
    // Quiet: the add-on, or the port's override, says what is wrong with the file.
    TabletSettingValues settings = read_settings(kDefaultWake, nullptr);
    std::string port = run.port.empty() ? settings.port : run.port;
    std::string why = check_port_name(port);
    if (!why.empty()) {
        err << "quorvane: " << why << ": " << port << "\n";
        return kExitUsage;
    }
    if (options.wait && !wait_for_port(port, err))
        return kExitOk;  // stopped while waiting: nothing to record

    // Both files are made under temporary names before anything else can fail, and
    // put in place at the end: a run that cannot start leaves the paths as they were.
    RecordWriter writer;
    if (!writer.Open(
            options.path, [] { request_stop(); }, &error)) {
        err << "quorvane: " << error << "\n";
        return kExitCannotCreate;
    }
    EventsFile events;
    int status = options.eventsPath.empty() ? kExitOk : events.Create(options.eventsPath, err);
    if (status != kExitOk)
        return status;

    platform::PrivateDir dir("record");
    if (dir.Path().empty()) {
        err << "quorvane: cannot make a private directory for the recording\n";
        return kExitFailure;
    }
    sim::RecordingHeader header;
    header.port = port;
    header.driver = QUORVANE_VERSION;
    header.date = utc_now();
    // What a replay plays the recording under, the desktop's settings too.
    header.settings = recording_setting_lines(settings);
    Tap tap;
    if ((status = tap.Open(port, dir.Path(), writer, &header, err)) != kExitOk)
        return status;
    PortOverride override;
    if (!override.Apply(tap.addOnPort, settings, &error)) {
        err << "quorvane: " << error << "\n";
        return kExitFailure;
    }
    run.port.clear();  // the override is in place

    DetectionNotes notes(writer, header);
    JsonSink eventsSink(events.Stream(), "the events file", [] { request_stop(); });
    run.sinks.push_back(&notes);
    if (events.IsOpen())
        run.sinks.push_back(&eventsSink);
    status = run_events(run, err);
    return finish(status, options, tap, notes, writer, header, events, err);
}

}  // namespace host
