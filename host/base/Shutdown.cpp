#include "Shutdown.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ExitCodes.h"

namespace host {

namespace {
std::atomic<StopWakeable*> gRunning{nullptr};
std::atomic<StopWakeable*> gWatching{nullptr};
std::atomic<bool> gStopRequested{false};

// What the main thread waits on now, for the line a forced exit writes.
std::atomic<const char*> gWaitingFor{"the host to start"};

// Once shutdown has begun, the host ends within the grace period: what still holds
// it then (a device that does not stop, an output nobody reads) is named, and the
// process exits without waiting for it.
class ShutdownWatch {
public:
    void Begin() {
        std::lock_guard<std::mutex> lock(fLock);
        if (fArmed)
            return;
        fArmed = true;
        fDeadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kShutdownGrace);
        fChanged.notify_all();
    }
    // Shutdown finished: the process goes on (an in-process caller of run_events).
    void End() {
        std::lock_guard<std::mutex> lock(fLock);
        fArmed = false;
        fChanged.notify_all();
    }
    bool Begun() {
        std::lock_guard<std::mutex> lock(fLock);
        return fArmed;
    }
    [[noreturn]] static void ExitNow() {
        std::string line =
            std::string("quorvane: exiting before a clean stop, still waiting for ") +
            gWaitingFor.load() + "\n";
        // Standard error may be a pipe nobody reads either: the line is given a moment,
        // the exit is not held by it.
        pollfd room = {STDERR_FILENO, POLLOUT, 0};
        if (poll(&room, 1, 100) > 0)
            (void)!::write(STDERR_FILENO, line.data(), line.size());
        _exit(kExitFailure);
    }
    void Run() {
        std::unique_lock<std::mutex> lock(fLock);
        for (;;) {
            fChanged.wait(lock, [&] { return fArmed; });
            if (!fChanged.wait_until(lock, fDeadline, [&] { return !fArmed; }))
                ExitNow();
        }
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fArmed = false;
    std::chrono::steady_clock::time_point fDeadline;
};

// Never destroyed: its thread waits on it until the process ends, and destroying a
// condition variable that is waited on would hold the exit.
ShutdownWatch& gShutdown = *new ShutdownWatch;
}  // namespace

// SIGINT and SIGTERM end the run cleanly: a thread of our own waits for them, so no
// handler runs inside the add-on's threads. A second one ends it at once.
void start_signal_thread() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([] {
            pthread_setname_np(pthread_self(), "shutdown watch");
            gShutdown.Run();
        }).detach();
        std::thread([set] {
            pthread_setname_np(pthread_self(), "signal wait");
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0)
                    continue;
                if (gShutdown.Begun())
                    ShutdownWatch::ExitNow();
                request_stop();
                gShutdown.Begin();
            }
        }).detach();
    });
}

void request_stop() {
    gStopRequested = true;
    if (StopWakeable* server = gRunning.load())
        server->Wake();
    if (StopWakeable* watch = gWatching.load())
        watch->Wake();
}

bool stop_requested() {
    return gStopRequested;
}

void clear_stop_request() {
    gStopRequested = false;
}

void wake_on_stop(StopWakeable* server) {
    gRunning = server;
}

void wake_watch_on_stop(StopWakeable* watch) {
    gWatching = watch;
}

void begin_shutdown() {
    gShutdown.Begin();
}

void end_shutdown() {
    gShutdown.End();
}

Waiting::Waiting(const char* what) : fPrevious(gWaitingFor.exchange(what)) {}

Waiting::~Waiting() {
    gWaitingFor = fPrevious;
}

}  // namespace host
