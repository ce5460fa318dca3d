// Kernel kit: threads, semaphores and time.
#pragma once

#include "SupportDefs.h"

typedef int32 thread_id;
typedef int32 (*thread_func)(void*);
typedef int32 sem_id;

#define B_OS_NAME_LENGTH 32

enum {
    B_LOW_PRIORITY = 5,
    B_NORMAL_PRIORITY = 10,
    B_DISPLAY_PRIORITY = 15,
    B_URGENT_DISPLAY_PRIORITY = 20,
    B_REAL_TIME_DISPLAY_PRIORITY = 100,
    B_URGENT_PRIORITY = 110,
    B_REAL_TIME_PRIORITY = 120,
};

// A new thread is created suspended; resume_thread lets it run.
thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data);
status_t resume_thread(thread_id thread);
// Waits for the thread to end (resuming it first if it was never started).
status_t wait_for_thread(thread_id thread, status_t* exitValue);
status_t kill_thread(thread_id thread);
// The thread of that name, B_NAME_NOT_FOUND when none; NULL asks for the caller.
thread_id find_thread(const char* name);

bigtime_t system_time();
status_t snooze(bigtime_t microseconds);

// Flags of acquire_sem_etc.
enum : uint32 {
    B_RELATIVE_TIMEOUT = 0x8,  // give up after timeout microseconds
};

// Counting semaphores; ids are never reused. acquire_sem_etc takes count units,
// waiting as long as it takes, or with B_RELATIVE_TIMEOUT at most timeout µs:
// B_TIMED_OUT then, or B_WOULD_BLOCK at once for a timeout of 0 or less. Under a
// test clock (platform/Clock.h) a timed wait that cannot be met at once is a Sleep on that
// clock for the whole timeout, after which it takes what was released meanwhile,
// so timed code runs the same on any machine. delete_sem ends every wait with
// B_BAD_SEM_ID.
sem_id create_sem(int32 count, const char* name);
status_t delete_sem(sem_id sem);
status_t acquire_sem_etc(sem_id sem, int32 count, uint32 flags, bigtime_t timeout);
status_t release_sem(sem_id sem);
