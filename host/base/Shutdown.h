// How a run of the host ends: on request, at SIGINT or SIGTERM, and within a bounded
// time once it has begun to end.
#pragma once

#include <OS.h>

namespace host {

// What a run waits on (its message queue, its port watch): a stop request wakes it.
class StopWakeable {
public:
    virtual void Wake() = 0;

protected:
    ~StopWakeable() = default;
};

// Asks a running run_events to end (safe from any thread).
void request_stop();

// Takes SIGINT and SIGTERM to a thread of their own, which asks for the stop. Only
// threads made after the first call are spared them, so call it before making any.
// Shutdown is bounded: kShutdownGrace after the first signal (or after run_events
// began to stop on its own), or at a second signal, the process exits with status 1
// and a line naming what it was still waiting for.
void start_signal_thread();
constexpr bigtime_t kShutdownGrace = 2000000;

// The run's side. A run clears the request as it begins, and names the server that a
// request wakes while it waits for messages (null: none).
bool stop_requested();
void clear_stop_request();
void wake_on_stop(StopWakeable* server);
// The same for a port watch that a run waits on before it opens anything.
void wake_watch_on_stop(StopWakeable* watch);
// The run has begun to end: the grace period runs from now on (again only after End).
void begin_shutdown();
// The run has ended: the process goes on (an in-process caller of run_events).
void end_shutdown();

// Names what the main thread waits on for as long as it lives, for the line a forced
// exit writes.
class Waiting {
public:
    explicit Waiting(const char* what);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    const char* fPrevious;
};

}  // namespace host
