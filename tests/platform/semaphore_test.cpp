#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <platform/Clock.h>
#include "OS.h"
#include "test_support.h"

namespace {

constexpr bigtime_t kHour = 3600LL * 1000000;

TEST(Semaphore, CountsUnitsInAndOut) {
    sem_id sem = create_sem(2, "counter");
    ASSERT_GT(sem, 0);
    EXPECT_EQ(acquire_sem_etc(sem, 2, 0, 0), B_OK);
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    EXPECT_EQ(release_sem(sem), B_OK);
    EXPECT_EQ(acquire_sem_etc(sem, 2, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);  // one is there
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_OK);
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 20000), B_TIMED_OUT);
    EXPECT_EQ(acquire_sem_etc(sem, 0, 0, 0), B_BAD_VALUE);
    EXPECT_EQ(create_sem(-1, "negative"), B_BAD_VALUE);
    EXPECT_EQ(delete_sem(sem), B_OK);
}

// A waiter on another thread, with its result once it has one.
class Waiter {
public:
    Waiter(sem_id sem, uint32 flags, bigtime_t timeout)
        : fThread([=] { fResult = acquire_sem_etc(sem, 1, flags, timeout); }) {}
    ~Waiter() { fThread.join(); }
    bool Returned(status_t expected) {
        return test_support::wait_until([&] { return fResult.load() == expected; });
    }

private:
    std::atomic<status_t> fResult{1};  // no status is 1
    std::thread fThread;
};

// A release ends a wait at once, however long its timeout: an hour-long wait that
// returns within the test's deadline was woken.
TEST(Semaphore, ReleaseEndsALongWaitAtOnce) {
    sem_id sem = create_sem(0, "wake");
    Waiter timed(sem, B_RELATIVE_TIMEOUT, kHour);
    Waiter endless(sem, 0, 0);
    EXPECT_EQ(release_sem(sem), B_OK);
    EXPECT_EQ(release_sem(sem), B_OK);
    EXPECT_TRUE(timed.Returned(B_OK));
    EXPECT_TRUE(endless.Returned(B_OK));
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);  // both taken
    delete_sem(sem);
}

TEST(Semaphore, DeleteEndsEveryWaitAndTheIdIsNotReused) {
    sem_id sem = create_sem(0, "doomed");
    {
        Waiter timed(sem, B_RELATIVE_TIMEOUT, kHour);
        Waiter endless(sem, 0, 0);
        EXPECT_EQ(delete_sem(sem), B_OK);
        EXPECT_TRUE(timed.Returned(B_BAD_SEM_ID));
        EXPECT_TRUE(endless.Returned(B_BAD_SEM_ID));
    }
    EXPECT_EQ(release_sem(sem), B_BAD_SEM_ID);
    EXPECT_EQ(acquire_sem_etc(sem, 1, 0, 0), B_BAD_SEM_ID);
    EXPECT_EQ(delete_sem(sem), B_BAD_SEM_ID);
    sem_id next = create_sem(0, "next");
    EXPECT_GT(next, sem);
    delete_sem(next);
}

// Time passes only when the code sleeps; a step may run during a sleep.
class StepClock : public platform::Clock {
public:
    bigtime_t now = 1000000;
    std::function<void()> duringSleep;
    bigtime_t Now() override { return now; }
    void Sleep(bigtime_t us) override {
        now += us;
        if (duringSleep)
            duringSleep();
    }
};

// Under a test clock a timed wait takes its whole timeout of the clock's time, and
// what was released meanwhile is taken at its end.
TEST(Semaphore, TimedWaitsFollowATestClock) {
    StepClock clock;
    platform::set_clock(&clock);
    sem_id sem = create_sem(0, "paced");
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 25000), B_TIMED_OUT);
    EXPECT_EQ(clock.now, 1025000);
    clock.duringSleep = [sem] { release_sem(sem); };
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 10000), B_OK);
    EXPECT_EQ(clock.now, 1035000);
    clock.duringSleep = nullptr;
    release_sem(sem);
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 10000), B_OK);  // there already
    EXPECT_EQ(clock.now, 1035000);
    platform::set_clock(nullptr);
    delete_sem(sem);
}

}  // namespace
