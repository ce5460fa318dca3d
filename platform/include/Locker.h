// A named, recursive lock.
#pragma once

#include <atomic>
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
    std::timed_mutex fMutex;
    // Owner and depth are touched only by the holder, but read by others.
    std::atomic<thread_id> fOwner{-1};
    std::atomic<int32> fCount{0};
};
