#include "Locker.h"

#include <chrono>

BLocker::BLocker() : BLocker("some BLocker") {}

BLocker::BLocker(const char* name) : fName(name != nullptr ? name : "") {}

BLocker::~BLocker() = default;

bool BLocker::Lock() {
    thread_id self = find_thread(nullptr);
    if (fOwner.load() == self) {
        fCount++;
        return true;
    }
    fMutex.lock();
    fOwner = self;
    fCount = 1;
    return true;
}

status_t BLocker::LockWithTimeout(bigtime_t timeout) {
    thread_id self = find_thread(nullptr);
    if (fOwner.load() == self) {
        fCount++;
        return B_OK;
    }
    if (!fMutex.try_lock_for(std::chrono::microseconds(timeout > 0 ? timeout : 0)))
        return B_TIMED_OUT;
    fOwner = self;
    fCount = 1;
    return B_OK;
}

void BLocker::Unlock() {
    if (fOwner.load() != find_thread(nullptr))
        return;  // not ours to release
    if (--fCount == 0) {
        fOwner = -1;
        fMutex.unlock();
    }
}

bool BLocker::IsLocked() const {
    return fOwner.load() == find_thread(nullptr);
}

thread_id BLocker::LockingThread() const {
    return fOwner.load();
}

int32 BLocker::CountLocks() const {
    return fCount.load();
}
