// A named, recursive lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "OS.h"

class BLocker {
public:
    BLocker();
    explicit BLocker(const char* name);
    ~BLocker();

    bool Lock();
    // B_OK when held, B_TIMED_OUT when the timeout passed first.
    status_t LockWithTimeout(bigtime_t timeout);
    void Unlock();

    const char* Name() const { return fName.c_str(); }
    bool IsLocked() const;  // by the calling thread
    thread_id LockingThread() const;
    int32 CountLocks() const;

private:
    BLocker(const BLocker&) = delete;
    BLocker& operator=(const BLocker&) = delete;

    std::string fName;
    // The lock's own state, guarded by fState: who holds it and how often.
    mutable std::mutex fState;
    std::condition_variable fReleased;
    thread_id fOwner = -1;
    int32 fCount = 0;
};
