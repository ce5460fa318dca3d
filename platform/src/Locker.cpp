/*
 * Lets one thread at a time hold a lock, which that thread may take again while holding it. fOwner
 * and fCount record the holder and its nesting, fState guards them, and fReleased wakes a waiter
 * once fOwner is back to -1.
 */
#include "Locker.h"

#include <chrono>

BLocker::BLocker() : BLocker("some BLocker") {}

BLocker::BLocker(const char* name) : fName(name != nullptr ? name : "") {}

BLocker::~BLocker() = default;

bool BLocker::Lock() {
    thread_id self = find_thread(nullptr);
    std::unique_lock<std::mutex> lock(fState);
    // The owner skips the wait, since it would otherwise wait for itself.
    if (fOwner != self)
        fReleased.wait(lock, [this] { return fOwner == -1; });
    fOwner = self;
    fCount++;
    return true;
}

status_t BLocker::LockWithTimeout(bigtime_t timeout) {
    thread_id self = find_thread(nullptr);
    std::unique_lock<std::mutex> lock(fState);
    // A zero or negative timeout tests the lock without waiting for it.
    if (fOwner != self &&
        !fReleased.wait_for(lock, std::chrono::microseconds(timeout > 0 ? timeout : 0),
                            [this] { return fOwner == -1; }))
        return B_TIMED_OUT;
    fOwner = self;
    fCount++;
    return B_OK;
}

void BLocker::Unlock() {
    std::lock_guard<std::mutex> lock(fState);
    if (fOwner != find_thread(nullptr))
        return;  // not ours to release
    // After two Locks, the first Unlock leaves fCount at 1 and the lock held; the second frees it.
    if (--fCount == 0) {
        fOwner = -1;
        fReleased.notify_one();
    }
}

bool BLocker::IsLocked() const {
    std::lock_guard<std::mutex> lock(fState);
    return fOwner == find_thread(nullptr);
}

thread_id BLocker::LockingThread() const {
    std::lock_guard<std::mutex> lock(fState);
    return fOwner;
}

int32 BLocker::CountLocks() const {
    std::lock_guard<std::mutex> lock(fState);
    return fCount;
}
