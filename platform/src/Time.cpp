/*
 * Reads the time and sleeps in microseconds, through the installed Clock when there is one and
 * through the system's monotonic clock otherwise. The pointer is atomic but not owned, so a clock
 * must outlive the calls that use it.
 */
#include <errno.h>
#include <time.h>

#include <atomic>

#include <platform/Clock.h>
#include "InstalledClock.h"
#include "OS.h"

namespace {
std::atomic<platform::Clock*> gClock{nullptr};
}

void platform::set_clock(Clock* clock) {
    gClock.store(clock);
}

platform::Clock* platform::installed_clock() {
    return gClock.load();
}

bigtime_t platform::monotonic_time() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<bigtime_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bigtime_t system_time() {
    if (platform::Clock* clock = gClock.load())
        return clock->Now();
    return platform::monotonic_time();
}

status_t snooze(bigtime_t microseconds) {
    if (platform::Clock* clock = gClock.load()) {
        clock->Sleep(microseconds);
        return B_OK;
    }
    if (microseconds <= 0)
        return B_OK;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += microseconds / 1000000;
    until.tv_nsec += (microseconds % 1000000) * 1000;
    // One carry is enough, as both parts are below a second: 700,000,000 ns plus a 1,500,000 us
    // sleep makes 1,200,000,000, which becomes one more second and 200,000,000 ns.
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000;
    }
    // An absolute deadline, so a signal only resumes the same sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return B_OK;
}
