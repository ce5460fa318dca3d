// Threads with a process-wide registry, on pthreads. A thread's id is its Linux
// thread id; the registry knows each spawned thread's name, priority and state.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "OS.h"

namespace {

enum class State { kSuspended, kRunning, kExited };

struct ThreadRecord {
    thread_id id = -1;
    pthread_t handle{};
    std::string name;
    int32 priority = 0;
    thread_func func = nullptr;
    void* data = nullptr;
    State state = State::kSuspended;
    status_t exitValue = B_OK;
    std::condition_variable changed;
};

std::mutex gRegistryLock;  // guards gThreads and every record's mutable fields
std::map<thread_id, std::shared_ptr<ThreadRecord>> gThreads;

thread_id current_tid() {
    return static_cast<thread_id>(syscall(SYS_gettid));
}

// Marks the record exited, also when the thread is cancelled by kill_thread
// (cancellation unwinds the stack, so this destructor runs).
struct ExitGuard {
    std::shared_ptr<ThreadRecord> record;
    ~ExitGuard() {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        record->state = State::kExited;
        record->changed.notify_all();
    }
};

struct StartInfo {
    std::shared_ptr<ThreadRecord> record;
    std::mutex lock;
    std::condition_variable ready;
    bool registered = false;
};

void* trampoline(void* arg) {
    auto* start = static_cast<StartInfo*>(arg);
    std::shared_ptr<ThreadRecord> record = start->record;
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        record->id = current_tid();
        gThreads[record->id] = record;
    }
    {
        std::lock_guard<std::mutex> lock(start->lock);
        start->registered = true;
        start->ready.notify_one();
    }
    // start is gone from here on: spawn_thread returns once it saw `registered`.

    ExitGuard guard{record};
    {
        // A kill while suspended takes effect once the thread runs its function.
        int oldState;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
        std::unique_lock<std::mutex> lock(gRegistryLock);
        record->changed.wait(lock, [&] { return record->state != State::kSuspended; });
        lock.unlock();
        pthread_setcancelstate(oldState, nullptr);
    }
    status_t result = record->func(record->data);
    std::lock_guard<std::mutex> lock(gRegistryLock);
    record->exitValue = result;
    return nullptr;
}

std::shared_ptr<ThreadRecord> lookup(thread_id id) {
    auto it = gThreads.find(id);
    return it == gThreads.end() ? nullptr : it->second;
}

}  // namespace

thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data) {
    if (func == nullptr)
        return B_BAD_VALUE;
    auto record = std::make_shared<ThreadRecord>();
    record->name = name != nullptr ? std::string(name).substr(0, B_OS_NAME_LENGTH) : "";
    record->priority = priority;
    record->func = func;
    record->data = data;

    StartInfo start;
    start.record = record;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins: wait_for_thread waits on the record, so killed or forgotten
    // threads leave nothing behind.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int err = pthread_create(&record->handle, &attr, trampoline, &start);
    pthread_attr_destroy(&attr);
    if (err != 0)
        return B_NO_MEMORY;
    std::string shortName = record->name.substr(0, 15);  // the kernel's limit
    pthread_setname_np(record->handle, shortName.c_str());

    std::unique_lock<std::mutex> lock(start.lock);
    start.ready.wait(lock, [&] { return start.registered; });
    return record->id;
}

status_t resume_thread(thread_id thread) {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto record = lookup(thread);
    if (!record || record->state == State::kExited)
        return B_BAD_THREAD_ID;
    if (record->state != State::kSuspended)
        return B_BAD_THREAD_STATE;
    record->state = State::kRunning;
    record->changed.notify_all();
    return B_OK;
}

status_t wait_for_thread(thread_id thread, status_t* exitValue) {
    std::unique_lock<std::mutex> lock(gRegistryLock);
    auto record = lookup(thread);
    if (!record)
        return B_BAD_THREAD_ID;
    if (record->id == current_tid())
        return B_BAD_THREAD_ID;  // waiting for oneself would never end
    if (record->state == State::kSuspended) {
        record->state = State::kRunning;
        record->changed.notify_all();
    }
    record->changed.wait(lock, [&] { return record->state == State::kExited; });
    if (exitValue != nullptr)
        *exitValue = record->exitValue;
    gThreads.erase(thread);
    return B_OK;
}

status_t kill_thread(thread_id thread) {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto record = lookup(thread);
    if (!record || record->state == State::kExited)
        return B_BAD_THREAD_ID;
    if (record->state == State::kSuspended) {
        // Let it run into its cancellation at the first cancellation point.
        record->state = State::kRunning;
        record->changed.notify_all();
    }
    pthread_cancel(record->handle);
    // A killed thread's name is free again at once; its record stays for waiters.
    record->name.clear();
    return B_OK;
}

thread_id find_thread(const char* name) {
    if (name == nullptr)
        return current_tid();
    std::lock_guard<std::mutex> lock(gRegistryLock);
    for (const auto& [id, record] : gThreads) {
        if (record->state != State::kExited && !record->name.empty() &&
            strncmp(record->name.c_str(), name, B_OS_NAME_LENGTH) == 0)
            return id;
    }
    return B_NAME_NOT_FOUND;
}
