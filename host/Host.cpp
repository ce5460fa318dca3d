#include "Host.h"

#include <OS.h>

#include <memory>

#include "ExitCodes.h"
#include "InputServer.h"
#include "Session.h"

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
// 0: only what is waiting) or, when stoppable, a stop request; how many in all.
long deliver(const RunOptions& run, InputServer& server, std::ostream& err, bigtime_t until,
             long delivered, bool stoppable) {
    while (!(stoppable && stop_requested()) && (run.count < 0 || delivered < run.count)) {
        std::unique_ptr<BMessage> message = server.Next(until);
        if (!message)
            break;
        if (message->what == kTabletReplaced) {
            for (MessageSink* sink : run.sinks)
                sink->TabletReplaced();
            continue;
        }
        report_dropped(server, err);
        for (MessageSink* sink : run.sinks)
            sink->Deliver(*message);
        delivered++;
    }
    return delivered;
}

}  // namespace

int run_events(const RunOptions& run, std::ostream& err) {
    start_signal_thread();
    clear_stop_request();
    HostSession session(run, err);
    int status = session.Open();
    if (status == kExitOk) {
        wake_on_stop(&session.Server());
        bool started = start_sinks(run.sinks);
        long delivered = 0;
        if (started) {
            bigtime_t until =
                run.seconds >= 0 ? system_time() + static_cast<bigtime_t>(run.seconds * 1e6) : -1;
            delivered = deliver(run, session.Server(), err, until, 0, true);
        }
        wake_on_stop(nullptr);
        // The device stops first, and its last messages (the releases of what the pen
        // held) still reach the sinks: no output ends with a button down.
        session.StopDevice();
        if (started)
            deliver(run, session.Server(), err, 0, delivered, false);
    }
    session.Close();
    return status;
}

}  // namespace host
