#include "Host.h"

#include <OS.h>

#include <memory>

#include "HostInputServer.h"
#include "HotPlug.h"
#include "Session.h"
#include "base/ExitCodes.h"

namespace host {

namespace {

// Whether every sink is ready for the messages; the first that is not ends the run.
bool start_sinks(const MessageSinks& sinks) {
    for (MessageSink* sink : sinks) {
        if (!sink->Started())
            return false;
    }
    return true;
}

// Hands every message to every sink, in order, until the count, `until` (-1: no end;
// 0: only what is waiting) or, when stoppable, a stop request; how many in all. The
// sinks start (*started) once the session has a tablet: at once, or when a take after
// a wait finds one (each take ends in a kTabletReplaced).
long deliver(const RunOptions& run, HostSession& session, std::ostream& err, bigtime_t until,
             long delivered, bool stoppable, bool* started) {
    HostInputServer& server = session.Server();
    while (!(stoppable && stop_requested()) && (run.count < 0 || delivered < run.count)) {
        std::unique_ptr<BMessage> message = server.Next(until);
        if (!message)
            break;
        if (!*started) {
            if (!session.HasTablet())
                continue;  // a take that found nothing
            if (!start_sinks(run.sinks))
                break;
            *started = true;
        }
        if (message->what == kTabletReplaced) {
            for (MessageSink* sink : run.sinks)
                sink->TabletReplaced();
            continue;
        }
        report_dropped(server, err);
        const PenMessage pen = pen_message(*message);
        for (MessageSink* sink : run.sinks)
            sink->Deliver(pen, *message);
        delivered++;
    }
    return delivered;
}

}  // namespace

int run_events(const RunOptions& run, std::ostream& err) {
    start_signal_thread();
    clear_stop_request();
    // The run's options with the hot-plug watch first among the sinks, when the run has
    // one: it hears detection first, so it knows the port before the device is made.
    HotPlug hotPlug(err);
    RunOptions withHotPlug = run;
    if (run.hotPlug)
        withHotPlug.sinks.insert(withHotPlug.sinks.begin(), &hotPlug);
    HostSession session(withHotPlug, err);
    int status = session.Open();
    if (status == kExitOk) {
        wake_on_stop(&session.Server());
        if (withHotPlug.hotPlug)
            hotPlug.Start([&session] { session.Retake(); });
        bool started = false;
        long delivered = 0;
        if (!session.HasTablet() || (started = start_sinks(withHotPlug.sinks))) {
            bigtime_t until =
                withHotPlug.seconds >= 0
                    ? system_time() + static_cast<bigtime_t>(withHotPlug.seconds * 1e6)
                    : -1;
            delivered = deliver(withHotPlug, session, err, until, 0, true, &started);
        }
        wake_on_stop(nullptr);
        // No take from now on; then the device stops first, and its last messages (the
        // releases of what the pen held) still reach the sinks: no output ends with a
        // button down.
        begin_shutdown();
        hotPlug.Stop();
        session.StopDevice();
        if (started)
            deliver(withHotPlug, session, err, 0, delivered, false, &started);
    }
    session.Close();
    return status;
}

}  // namespace host
