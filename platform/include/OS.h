// Kernel kit: threads and time.
#pragma once

#include "SupportDefs.h"

typedef int32 thread_id;
typedef int32 (*thread_func)(void*);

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
