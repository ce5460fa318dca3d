#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <platform/ThreadRegistry.h>
#include "Locker.h"
#include "OS.h"
#include "test_support.h"

namespace {

std::atomic<int> gRuns{0};

int32 count_run(void*) {
    gRuns++;
    return 42;
}

int32 sleep_forever(void*) {
    for (;;)
        pause();  // a cancellation point, as blocking calls are
    return 0;
}

TEST(Thread, SpawnedSuspendedUntilResumed) {
    gRuns = 0;
    thread_id t = spawn_thread(count_run, "suspended one", B_NORMAL_PRIORITY, nullptr);
    ASSERT_GT(t, 0);
    EXPECT_EQ(find_thread("suspended one"), t);
    EXPECT_EQ(gRuns.load(), 0);
    EXPECT_EQ(resume_thread(t), B_OK);
    status_t exitValue = 0;
    EXPECT_EQ(wait_for_thread(t, &exitValue), B_OK);
    EXPECT_EQ(exitValue, 42);
    EXPECT_EQ(gRuns.load(), 1);
    EXPECT_EQ(find_thread("suspended one"), B_NAME_NOT_FOUND);
    EXPECT_EQ(wait_for_thread(t, &exitValue), B_BAD_THREAD_ID);
}

TEST(Thread, WaitResumesANeverStartedThread) {
    gRuns = 0;
    thread_id t = spawn_thread(count_run, "never resumed", B_NORMAL_PRIORITY, nullptr);
    EXPECT_EQ(wait_for_thread(t, nullptr), B_OK);
    EXPECT_EQ(gRuns.load(), 1);
}

std::atomic<thread_id> gSeenSelf{0};

int32 note_self(void*) {
    gSeenSelf = find_thread(nullptr);
    return 0;
}

TEST(Thread, FindByNameAndSelf) {
    // A thread the registry did not start has an id of its own, the same every time.
    thread_id self = find_thread(nullptr);
    EXPECT_GT(self, 0);
    EXPECT_EQ(find_thread(nullptr), self);
    thread_id t = spawn_thread(note_self, "self finder", 10, nullptr);
    EXPECT_NE(t, self);
    EXPECT_EQ(wait_for_thread(t, nullptr), B_OK);
    EXPECT_EQ(gSeenSelf.load(), t);  // a spawned thread knows itself by its spawned id

    EXPECT_EQ(find_thread("no such thread"), B_NAME_NOT_FOUND);
    // Names keep 32 characters, past the kernel's 15.
    std::string name = "a thread name of thirty-two char";
    ASSERT_EQ(name.size(), 32u);
    t = spawn_thread(count_run, (name + "s and more").c_str(), 10, nullptr);
    EXPECT_EQ(find_thread(name.c_str()), t);
    EXPECT_EQ(find_thread((name + "s").c_str()), t);  // compared up to the 32 kept
    EXPECT_EQ(wait_for_thread(t, nullptr), B_OK);
    EXPECT_EQ(find_thread(name.c_str()), B_NAME_NOT_FOUND);
}

TEST(Thread, KillEndsABlockedThread) {
    thread_id t = spawn_thread(sleep_forever, "USB Mouse 2", 10, nullptr);
    resume_thread(t);
    EXPECT_EQ(find_thread("USB Mouse 2"), t);
    EXPECT_EQ(kill_thread(t), B_OK);
    EXPECT_EQ(find_thread("USB Mouse 2"), B_NAME_NOT_FOUND);
    EXPECT_EQ(wait_for_thread(t, nullptr), B_OK);
    EXPECT_EQ(kill_thread(t), B_BAD_THREAD_ID);
}

TEST(Thread, KillBeforeResume) {
    thread_id t = spawn_thread(sleep_forever, "killed early", 10, nullptr);
    EXPECT_EQ(kill_thread(t), B_OK);
    EXPECT_EQ(wait_for_thread(t, nullptr), B_OK);
}

// The OS hands out thread ids again once their threads are gone; the registry's ids
// are its own, in order, so a stale id never names a newer thread.
TEST(Thread, IdsAreNeverHandedOutTwice) {
    thread_id last = find_thread(nullptr);
    for (int i = 0; i < 200; i++) {
        thread_id t = spawn_thread(count_run, "short lived", 10, nullptr);
        ASSERT_GT(t, last) << "spawn " << i;
        ASSERT_EQ(wait_for_thread(t, nullptr), B_OK);
        EXPECT_EQ(wait_for_thread(t, nullptr), B_BAD_THREAD_ID);  // gone for good
        last = t;
    }
}

// Threads that end without being waited for leave no record; the exit value waits
// for a late waiter, but only for the most recent threads.
TEST(Thread, EndedThreadsLeaveNoRecord) {
    size_t before = platform::thread_records();
    gRuns = 0;
    // Runs a thread to its end without waiting for it.
    auto run_to_end = [&](int runs) {
        thread_id t = spawn_thread(count_run, "never waited for", 10, nullptr);
        EXPECT_EQ(resume_thread(t), B_OK);
        EXPECT_TRUE(test_support::wait_until(
            [&] { return gRuns.load() == runs && platform::thread_records() == before; }));
        return t;
    };
    thread_id first = run_to_end(1);

    const int kThreads = 300;  // more than the exit values kept
    for (int i = 0; i < kThreads; i++)
        ASSERT_EQ(resume_thread(spawn_thread(count_run, "never waited for", 10, nullptr)), B_OK);
    EXPECT_TRUE(test_support::wait_until([&] {
        return gRuns.load() == kThreads + 1 && platform::thread_records() == before;
    })) << platform::thread_records() - before
        << " records left";
    EXPECT_EQ(wait_for_thread(first, nullptr), B_BAD_THREAD_ID);  // long forgotten

    thread_id last = run_to_end(kThreads + 2);
    status_t exitValue = 0;
    EXPECT_EQ(wait_for_thread(last, &exitValue), B_OK);
    EXPECT_EQ(exitValue, 42);
    EXPECT_EQ(kill_thread(last), B_BAD_THREAD_ID);
}

struct LockProbe {
    BLocker* lock;
    std::atomic<status_t> result{B_OK};
};

int32 try_lock(void* data) {
    auto* probe = static_cast<LockProbe*>(data);
    probe->result = probe->lock->LockWithTimeout(20000);
    if (probe->result == B_OK)
        probe->lock->Unlock();
    return 0;
}

TEST(Locker, RecursiveAndTimedOutForOthers) {
    BLocker lock("Tablet Locker");
    EXPECT_STREQ(lock.Name(), "Tablet Locker");
    ASSERT_TRUE(lock.Lock());
    ASSERT_EQ(lock.LockWithTimeout(0), B_OK);  // recursive
    EXPECT_EQ(lock.CountLocks(), 2);

    LockProbe probe{&lock};
    thread_id t = spawn_thread(try_lock, "locker probe", 10, &probe);
    resume_thread(t);
    wait_for_thread(t, nullptr);
    EXPECT_EQ(probe.result.load(), B_TIMED_OUT);

    lock.Unlock();
    EXPECT_TRUE(lock.IsLocked());  // one level still held
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());

    t = spawn_thread(try_lock, "locker probe", 10, &probe);
    resume_thread(t);
    wait_for_thread(t, nullptr);
    EXPECT_EQ(probe.result.load(), B_OK);
}

}  // namespace
