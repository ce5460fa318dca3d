#include "Replay.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <platform/Clock.h>
#include <platform/Detection.h>
#include <platform/PrivateDir.h>

#include "Recording.h"
#include "ReplayTablet.h"
#include "RunDesktop.h"
#include "Settings.h"
#include "base/ExitCodes.h"
#include "base/ScopedEnv.h"
#include "out/OutputFile.h"
#include "out/StrokeRecorder.h"
#include "run/PortOverride.h"
#include "run/ScriptEnd.h"

namespace host {

namespace {

// Holds each packet or report back until the add-on's polling pass has taken the one
// before it, so that however fast a recording plays every report is a pass's own:
// presses, releases and clicks are never folded together. A report the driver never
// takes (one it refused) holds the next for kPatience at most. No report is held past
// its time at the recorded pace, so a faster replay is never slower than the tablet
// was, and at the recorded pace none is held at all: the add-on takes them as it took
// them from the tablet.
class ReportPacing {
public:
    ReportPacing() {
        fObserver = platform::add_reports_taken_observer([this](uint64 count) {
            {
                std::lock_guard<std::mutex> lock(fLock);
                fTaken += count;
            }
            fChanged.notify_all();
        });
    }
    ~ReportPacing() { platform::remove_reports_taken_observer(fObserver); }
    ReportPacing(const ReportPacing&) = delete;
    ReportPacing& operator=(const ReportPacing&) = delete;

    void Wait(uint64 sent, bigtime_t recordedPace) {
        std::unique_lock<std::mutex> lock(fLock);
        bigtime_t now = platform::monotonic_time();
        bigtime_t patience = std::min<bigtime_t>(kPatience.count() * 1000, recordedPace - now);
        if (fTaken < sent && !fStopped && patience > 0) {
            fChanged.wait_for(lock, std::chrono::microseconds(patience),
                              [&] { return fTaken >= sent || fStopped; });
            fHeld += platform::monotonic_time() - now;
        }
        // What was never taken counts as taken, or every later report would wait too.
        fTaken = std::max(fTaken, sent);
    }
    // How long reports were held back in all, µs.
    bigtime_t Held() {
        std::lock_guard<std::mutex> lock(fLock);
        return fHeld;
    }
    // The run is over: nobody takes reports any more.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(fLock);
            fStopped = true;
        }
        fChanged.notify_all();
    }

private:
    static constexpr std::chrono::milliseconds kPatience{500};
    int32 fObserver = 0;
    std::mutex fLock;
    std::condition_variable fChanged;
    uint64 fTaken = 0;
    bool fStopped = false;
    bigtime_t fHeld = 0;  // µs
};

// Says so when the add-on held a replay back by more than a twentieth of its length.
void tell_pace(bigtime_t length, double speed, bigtime_t held, std::ostream& err) {
    double playing = static_cast<double>(length) / speed;
    if (length <= 0 || static_cast<double>(held) <= playing / 20)
        return;
    char line[256];
    snprintf(line, sizeof(line),
             "replay: the add-on could not take the reports at --speed %g: %.2f s held back, "
             "%.3gx in all (it takes one report a pass; with wake = poll a pass each snooze)\n",
             speed, static_cast<double>(held) / 1e6,
             static_cast<double>(length) / (playing + static_cast<double>(held)));
    err << line;
}

// Where the played tablet appears under the private device root; recorded names are
// not used, so a recording cannot name where anything is made.
const char kUsbNode[] = "/dev/bus/usb/0/1";

// A directory, a FIFO or a device is no recording: refused before it is opened (a
// FIFO would hold the open, a directory fails only when read).
int check_is_file(const std::string& path, std::ostream& err) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        err << "quorvane: cannot read " << path << ": " << strerror(errno) << "\n";
        return kExitNoInput;
    }
    if (!S_ISREG(info.st_mode)) {
        err << "quorvane: " << path << " is not a regular file, so no recording\n";
        return kExitNoInput;
    }
    return kExitOk;
}

// What a read through the recording found, and what it plays under.
struct Checked {
    sim::RecordingHeader header;
    sim::UsbReplayPlanner planner;
    bigtime_t length = 0;  // the recording's, µs
    TabletSettingValues settings;
    std::string whose;  // which settings they are, in words
};

// A setting line the settings file would refuse refuses the recording.
bool check_setting(const std::string& key, const std::string& value, std::string* why) {
    TabletSettingValues values = default_setting_values();
    return read_setting_value(settings_key_of(key), value, &values, why);
}

// Reads the recording through once to refuse a broken file whole before anything
// plays (it is read again as it plays: what is kept does not grow with it).
int read_through(std::istream& file, const std::string& path, Checked* checked, std::ostream& err) {
    sim::RecordingHeader* header = &checked->header;
    sim::UsbReplayPlanner* planner = &checked->planner;
    std::string error;
    sim::RecordingReader reader(file);
    reader.CheckSettings(check_setting);
    bool read = reader.ReadHeader(header, &error);
    bool usb = header->kind == "usb";
    sim::Record record;
    sim::UsbReplayStep step;
    bool isStep;
    while (read && reader.Next(&record, &error)) {
        if (usb && !planner->Add(record, &step, &isStep, &error))
            break;
    }
    checked->length = reader.End();
    if (!error.empty()) {
        err << "quorvane: " << path << ": " << error << "\n";
        return kExitDataError;
    }
    return kExitOk;
}

// The lines of a --settings file that name no setting, said in one line.
void say_unknown_lines(const std::string& path, const std::vector<size_t>& unknown,
                       std::ostream& err) {
    if (unknown.empty())
        return;
    std::string lines;
    for (size_t i = 0; i < unknown.size() && i < 5; i++)
        lines += (i == 0 ? "" : ", ") + std::to_string(unknown[i]);
    err << "replay: " << unknown.size() << " line" << (unknown.size() == 1 ? "" : "s") << " of "
        << path << " name no setting we know, passed over (line"
        << (unknown.size() == 1 ? " " : "s ") << lines << (unknown.size() > 5 ? ", ..." : "")
        << ")\n";
}

// The settings the add-on plays under, and in *whose which they are.
int choose_settings(const ReplayOptions& options, const sim::RecordingHeader& header,
                    TabletSettingValues* settings, std::string* whose, std::ostream& err) {
    std::string error;
    if (!options.settingsPath.empty()) {
        std::vector<size_t> unknown;
        if (!read_settings_file(options.settingsPath, settings, &error, &unknown)) {
            err << "quorvane: " << error << "\n";
            return error.compare(0, 12, "cannot read ") == 0 ? kExitNoInput : kExitDataError;
        }
        say_unknown_lines(options.settingsPath, unknown, err);
        *whose = "the settings in " + options.settingsPath;
    } else if (options.userSettings || header.settings.empty()) {
        *settings = read_settings();
        *whose =
            options.userSettings ? "your settings" : "your settings (the recording names none)";
    } else {
        // Checked as the header was read.
        if (!settings_from_lines(header.settings, settings, &error)) {
            err << "quorvane: " << options.path << ": " << error << "\n";
            return kExitDataError;
        }
        *whose = "the recording's settings";
    }
    return kExitOk;
}

// The settings as one line says them.
std::string shown_settings(const TabletSettingValues& settings) {
    std::string shown;
    for (const auto& [key, value] : setting_lines(settings))
        shown += (shown.empty() ? "" : ", ") + key + " " + value;
    return shown;
}

// The simulated hardware that plays the recording under the private device root.
struct Players {
    std::unique_ptr<sim::SerialReplay> serial;
    std::unique_ptr<sim::UsbReplay> device;
    std::string port;  // where the add-on finds the played tablet

    // Sets the players up and starts them, their reports paced by pacer when it is
    // given; end hears when the recording has played.
    int Start(bool usb, const sim::UsbReplayPlanner& planner, sim::RecordSource records,
              sim::UsbStepSource steps, double speed, const std::string& root,
              const sim::ReportPacer* pacer, ScriptEnd& end, std::ostream& err) {
        if (usb) {
            device = std::make_unique<sim::UsbReplay>(planner.Data(), steps, speed);
            if (device->Publish(kUsbNode) != B_OK) {
                err << "quorvane: cannot set up the simulated USB tablet\n";
                return kExitFailure;
            }
            port = "usb";
            if (pacer != nullptr)
                device->PaceReports(*pacer);
            device->Start([&end] { end.Reached(); });
            return kExitOk;
        }
        serial = std::make_unique<sim::SerialReplay>(records, speed);
        if (!serial->IsValid() || serial->LinkUnder(root, kDefaultPort).empty()) {
            err << "quorvane: cannot set up the simulated tablet\n";
            return kExitFailure;
        }
        port = kDefaultPort;
        if (pacer != nullptr)
            serial->PaceReports(*pacer);
        serial->Start([&end] { end.Reached(); });
        return kExitOk;
    }
};

// What the recording says of itself, as its first line in the log.
void say_recording(const std::string& path, const sim::RecordingHeader& header, std::ostream& err) {
    err << "replay: " << path << ", recorded on " << header.port << " (" << header.kind << ", "
        << header.family << " " << header.model << ")"
        << (header.driver.empty() ? "" : " by quorvane " + header.driver)
        << (header.date.empty() ? "" : " at " + header.date) << "\n";
}

// Where the settings played under came from, for ctl get --origins and ctl save: none
// of them lasts beyond the replay but the user's own.
void give_origins(ReplayOptions& options, const Checked& checked) {
    const char* origin = !options.settingsPath.empty() ? kOriginCommandLine
                         : options.userSettings || checked.header.settings.empty()
                             ? kOriginFile
                             : kOriginRecording;
    for (const std::string& key : checked.settings.named)
        options.run.settingOrigins[key] = origin;
    options.run.settingOrigins["port"] = kOriginCommandLine;
    options.run.settingOriginsGiven = true;
}

// Plays the recording read by player into the run, and into desktop when given.
int play(ReplayOptions& options, const Checked& checked, sim::RecordingReader& player,
         DesktopOutput* desktop, StrokeRecorder& strokes, std::ostream& err) {
    const sim::RecordingHeader& header = checked.header;
    // Called on the player's thread only; a file changed since it was checked ends
    // the playing where it no longer reads.
    sim::RecordSource records = [&player](sim::Record* record) {
        std::string ignored;
        return player.Next(record, &ignored);
    };
    sim::UsbReplayPlanner stepPlanner;
    sim::UsbStepSource steps = [&records, &stepPlanner](sim::UsbReplayStep* step) {
        sim::Record record;
        std::string ignored;
        bool isStep = false;
        while (!isStep) {
            if (!records(&record) || !stepPlanner.Add(record, step, &isStep, &ignored))
                return false;
        }
        return true;
    };
    start_signal_thread();  // before the player's threads
    platform::PrivateDir root("replay");
    if (root.Path().empty()) {
        err << "quorvane: cannot make a private directory for the replay\n";
        return kExitFailure;
    }
    ScopedEnv deviceRoot("QUORVANE_DEV_ROOT", root.Path());
    ScriptEnd end;
    ReportPacing pacing;  // outlives the players, which wait on it
    sim::ReportPacer pacer = [&pacing](uint64 sent, bigtime_t recordedPace) {
        pacing.Wait(sent, recordedPace);
    };
    const bool paced = options.speed != 1;
    Players players;
    int status = players.Start(header.kind == "usb", checked.planner, records, steps, options.speed,
                               root.Path(), paced ? &pacer : nullptr, end, err);
    if (status != kExitOk)
        return status;
    say_recording(options.path, header, err);
    err << "replay: with " << checked.whose << ": " << shown_settings(checked.settings) << "\n";
    PortOverride override;
    std::string error;
    if (!override.Apply(players.port, checked.settings, &error)) {
        err << "quorvane: " << error << "\n";
        return kExitFailure;
    }
    options.run.port.clear();  // the override is in place
    give_origins(options, checked);

    std::thread stopper([&end] { end.StopRunAfterEnd(); });
    options.run.sinks.push_back(&strokes);
    status = run_events(options.run, err);
    pacing.Stop();
    if (paced)
        tell_pace(checked.length, options.speed, pacing.Held(), err);
    end.Finished();
    stopper.join();
    return desktop != nullptr ? desktop->Finish(status) : status;
}

}  // namespace

int run_replay(ReplayOptions options, std::ostream& err) {
    if (!(options.speed > 0)) {
        err << "quorvane: --speed needs a number above 0\n";
        return kExitUsage;
    }
    int status = check_is_file(options.path, err);
    if (status != kExitOk)
        return status;
    // The drawing's file is checked and made before anything plays.
    std::string error;
    OutputFile svg;
    if (!options.svgPath.empty() && !svg.Create(options.svgPath, &error)) {
        err << "quorvane: " << error << "\n";
        return kExitCannotCreate;
    }
    std::ifstream file(options.path, std::ios::binary);
    if (!file) {
        err << "quorvane: cannot read " << options.path << ": " << strerror(errno) << "\n";
        return kExitNoInput;
    }
    Checked checked;
    if ((status = read_through(file, options.path, &checked, err)) != kExitOk ||
        (status = choose_settings(options, checked.header, &checked.settings, &checked.whose,
                                  err)) != kExitOk)
        return status;
    file.clear();
    file.seekg(0);
    sim::RecordingReader player(file);
    player.CheckSettings(check_setting);
    if (!file || !player.ReadHeader(&checked.header, &error)) {
        err << "quorvane: cannot read " << options.path << " again\n";
        return kExitNoInput;
    }
    // The virtual tablet's device is checked before anything plays.
    std::unique_ptr<DesktopOutput> desktop;
    if (options.toDesktop) {
        desktop =
            std::make_unique<DesktopOutput>(checked.settings.desktop, options.run.verbose, err);
        if (!desktop->Open(&error)) {
            err << "quorvane: " << error << "\n";
            return kExitNoVirtualTablet;
        }
        desktop->AddTo(&options.run);
    }
    StrokeRecorder strokes;
    status = play(options, checked, player, desktop.get(), strokes, err);
    if (status == 0 && !options.svgPath.empty()) {
        if (!strokes.WriteSvg(svg.TemporaryPath(), &error) || !svg.Commit(&error)) {
            err << "quorvane: " << error << "\n";
            return kExitIoError;
        }
        err << "replay: strokes drawn in " << options.svgPath << "\n";
    }
    return status;
}

}  // namespace host
