#include "Host.h"

#include <OS.h>

#include <optional>

#include "HostInputServer.h"
#include "HotPlug.h"
#include "Session.h"
#include "base/ExitCodes.h"

namespace host {

namespace {

// Hands what the session's queue holds to the sinks, in order. The sinks start once the
// device registered (it has a tablet, and starts next): at once, or when a take after a
// wait finds one; until then only the detection's reports and the log lines reach
// them. The first sink that will not start ends the run.
class RunLoop {
public:
    RunLoop(const RunOptions& run, HostSession& session, std::ostream& err)
        : fRun(run), fSession(session), fErr(err) {}

    // How far Run goes.
    enum class Upto {
        kTheEnd,    // the count
        kTheStart,  // the sinks' start
        kNoStart,   // what is waiting, with no start: an opening that failed
    };

    // Until `upto`, `until` (-1: no end; 0: only what is waiting), a sink that refused
    // or, when stoppable, a stop request.
    void Run(bigtime_t until, bool stoppable, Upto upto = Upto::kTheEnd) {
        HostInputServer& server = fSession.Server();
        fMayStart = upto != Upto::kNoStart;
        while (!fRefused && !(stoppable && stop_requested()) &&
               !(upto == Upto::kTheStart && fStarted) &&
               (upto != Upto::kTheEnd || fRun.count < 0 || fDelivered < fRun.count)) {
            std::optional<HostEvent> event = server.Next(until);
            if (!event)
                break;
            Hand(*event);
        }
    }
    bool Started() const { return fStarted; }
    bool Refused() const { return fRefused; }

private:
    void Hand(const HostEvent& event) {
        switch (event.kind) {
            case HostEvent::Kind::kDetected:
                for (MessageSink* sink : fRun.sinks)
                    sink->Detected(event.report);
                return;
            case HostEvent::Kind::kLogLine:
                for (MessageSink* sink : fRun.sinks)
                    sink->LogLine(event.line);
                return;
            case HostEvent::Kind::kRegistered:
                if (!fStarted && fMayStart)
                    Start();
                return;
            case HostEvent::Kind::kProximity:
                if (fStarted) {
                    for (MessageSink* sink : fRun.sinks)
                        sink->Proximity(event.proximity);
                }
                return;
            case HostEvent::Kind::kTabletReplaced:
                if (fStarted) {
                    for (MessageSink* sink : fRun.sinks)
                        sink->TabletReplaced();
                }
                return;
            case HostEvent::Kind::kMessage:
                if (!fStarted)
                    return;  // none come before the device registers
                report_dropped(fSession.Server(), fErr);
                const PenMessage pen = pen_message(*event.message);
                for (MessageSink* sink : fRun.sinks)
                    sink->Deliver(pen, *event.message);
                fDelivered++;
                return;
        }
    }
    void Start() {
        for (MessageSink* sink : fRun.sinks) {
            if (!sink->Started()) {
                fRefused = true;
                return;
            }
        }
        fStarted = true;
    }

    const RunOptions& fRun;
    HostSession& fSession;
    std::ostream& fErr;
    long fDelivered = 0;
    bool fStarted = false;
    bool fRefused = false;
    bool fMayStart = true;
};

}  // namespace

int run_events(const RunOptions& run, std::ostream& err) {
    start_signal_thread();
    clear_stop_request();
    // The watch hears detection on the thread that detects, as the session does: it
    // follows the port and the tablet as they are, not as far as the sinks have got.
    HotPlug hotPlug(err);
    HostSession session(run, err, [&hotPlug, &run](const platform::DetectionReport& report) {
        if (run.hotPlug)
            hotPlug.Detected(report);
    });
    int status = session.Open();
    RunLoop loop(run, session, err);
    if (status != kExitOk) {
        // The sinks hear the search that failed, then err says so.
        loop.Run(0, false, RunLoop::Upto::kNoStart);
        session.SayNoTablet();
    } else {
        wake_on_stop(&session.Server());
        if (run.hotPlug)
            hotPlug.Start([&session] { session.Retake(); });
        // What the opening left: its detection, and the sinks' start when it found a
        // tablet, whatever the limits and even when a stop came during the opening
        // (only what is waiting: it never blocks).
        loop.Run(0, false, RunLoop::Upto::kTheStart);
        if (!loop.Refused()) {
            bigtime_t until =
                run.seconds >= 0 ? system_time() + static_cast<bigtime_t>(run.seconds * 1e6) : -1;
            loop.Run(until, true);
        }
        wake_on_stop(nullptr);
        // No take from now on; then the device stops first, and its last messages (the
        // releases of what the pen held) still reach the sinks: no output ends with a
        // button down.
        begin_shutdown();
        hotPlug.Stop();
        session.StopDevice();
        if (loop.Started())
            loop.Run(0, false);
    }
    session.Close();
    return status;
}

}  // namespace host
