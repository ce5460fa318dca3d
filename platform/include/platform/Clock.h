// The clock behind system_time() and snooze(). Tests put a clock of their own in
// place so time-dependent logic runs the same on any machine.
#pragma once

#include <SupportDefs.h>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual bigtime_t Now() = 0;
    virtual void Sleep(bigtime_t microseconds) = 0;
};

// nullptr restores the monotonic system clock.
void set_clock(Clock* clock);

// CLOCK_MONOTONIC in microseconds, whatever clock is set: for simulators and tests
// that measure real time while a test clock drives the code under test.
bigtime_t monotonic_time();

}  // namespace platform
