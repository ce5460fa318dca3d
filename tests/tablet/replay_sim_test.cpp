// When the replay players' steps are due: a recorded delay scaled by the speed, from
// the anchor it is timed from, for any delay a recording can hold and any speed.
#include <gtest/gtest.h>

#include "ReplayTablet.h"

namespace {

TEST(ReplayDue, ScalesTheDelayAndNeverOverflows) {
    const bigtime_t kBillionSeconds = 1000000000LL * 1000000;  // the longest recorded time
    struct Case {
        const char* name;
        bigtime_t anchor, delay;
        double speed;
        bigtime_t due;
    } cases[] = {
        {"as recorded", 5000, 1000, 1, 6000},
        {"twice as fast", 5000, 1000, 2, 5500},
        {"half as fast", 5000, 1000, 0.5, 7000},
        {"rounded to the µs", 0, 1, 3, 0},
        {"no delay", 123, 0, 1e-300, 123},
        {"the longest recording at full speed", 1000, kBillionSeconds, 1, 1000 + kBillionSeconds},
        // A late step at a slow speed: past what a bigtime_t holds, so never due.
        {"a second at 1e-13", 1000000000000LL, 1000000, 1e-13, sim::kReplayNever},
        {"the longest recording at 0.0001", 1, kBillionSeconds, 1e-4, sim::kReplayNever},
        {"a delay at the smallest speed", 0, 1, 4.9e-324, sim::kReplayNever},
        {"just short of the limit", sim::kReplayNever - 10, 9, 1, sim::kReplayNever - 1},
        {"just past the limit", sim::kReplayNever - 10, 11, 1, sim::kReplayNever},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::replay_due(c.anchor, c.delay, c.speed), c.due) << c.name;
}

}  // namespace
