// Threads with a process-wide registry, on pthreads. A thread's id is the registry's
// own, handed out in order and never reused, so an id kept by mistake can never
// reach another thread. A thread's record lives while the thread does; once it
// ends, only its exit value is kept, for a bounded number of threads, until it is
// waited for.
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <platform/ThreadRegistry.h>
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

// Exit values of threads that ended before anyone waited for them; the oldest go
// first, so threads nobody waits for cost nothing for ever.
constexpr size_t kEndedKept = 256;

std::mutex gRegistryLock;  // guards everything below and every record's mutable fields
std::map<thread_id, std::shared_ptr<ThreadRecord>> gThreads;  // threads that have not ended
std::deque<std::pair<thread_id, status_t>> gEnded;
thread_id gLastId = 0;  // ids start at 1

// The caller's id: the one it was spawned with, or one of its own for a thread the
// registry did not start (the main thread, a std::thread), given on first use.
thread_local thread_id tCurrent = -1;

// Under gRegistryLock. B_NO_MORE_THREADS once every positive id has been used.
thread_id next_id() {
    if (gLastId == INT32_MAX)
        return B_NO_MORE_THREADS;
    return ++gLastId;
}

thread_id current_id() {
    if (tCurrent < 0) {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        tCurrent = next_id();
    }
    return tCurrent;
}

// Drops the record and keeps the exit value for a later wait, also when the thread
// is cancelled by kill_thread (cancellation unwinds the stack, so this destructor
// runs).
struct ExitGuard {
    std::shared_ptr<ThreadRecord> record;
    ~ExitGuard() {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        record->state = State::kExited;
        gThreads.erase(record->id);
        gEnded.emplace_back(record->id, record->exitValue);
        if (gEnded.size() > kEndedKept)
            gEnded.pop_front();
        record->changed.notify_all();
    }
};

void* trampoline(void* arg) {
    // The record is in the registry already; spawn_thread holds its own reference
    // until this one is taken.
    std::shared_ptr<ThreadRecord> record = *static_cast<std::shared_ptr<ThreadRecord>*>(arg);
    delete static_cast<std::shared_ptr<ThreadRecord>*>(arg);
    tCurrent = record->id;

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

// Under gRegistryLock: takes the kept exit value of an ended thread.
bool take_ended(thread_id id, status_t* exitValue) {
    for (auto it = gEnded.begin(); it != gEnded.end(); ++it) {
        if (it->first == id) {
            if (exitValue != nullptr)
                *exitValue = it->second;
            gEnded.erase(it);
            return true;
        }
    }
    return false;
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

    // Registered before the thread exists, so its id is known to every call at once.
    // The thread waits for resume_thread before it touches anything.
    std::unique_lock<std::mutex> lock(gRegistryLock);
    record->id = next_id();
    if (record->id < 0)
        return record->id;
    gThreads[record->id] = record;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins: wait_for_thread waits on the record, so killed or forgotten
    // threads leave nothing behind.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = new std::shared_ptr<ThreadRecord>(record);
    int err = pthread_create(&record->handle, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete start;
        gThreads.erase(record->id);
        return B_NO_MEMORY;
    }
    std::string shortName = record->name.substr(0, 15);  // the kernel's limit
    pthread_setname_np(record->handle, shortName.c_str());
    return record->id;
}

status_t resume_thread(thread_id thread) {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto record = lookup(thread);
    if (!record)
        return B_BAD_THREAD_ID;
    if (record->state != State::kSuspended)
        return B_BAD_THREAD_STATE;
    record->state = State::kRunning;
    record->changed.notify_all();
    return B_OK;
}

status_t wait_for_thread(thread_id thread, status_t* exitValue) {
    if (thread == current_id())
        return B_BAD_THREAD_ID;  // waiting for oneself would never end
    std::unique_lock<std::mutex> lock(gRegistryLock);
    auto record = lookup(thread);
    if (!record)
        return take_ended(thread, exitValue) ? B_OK : B_BAD_THREAD_ID;
    if (record->state == State::kSuspended) {
        record->state = State::kRunning;
        record->changed.notify_all();
    }
    record->changed.wait(lock, [&] { return record->state == State::kExited; });
    if (exitValue != nullptr)
        *exitValue = record->exitValue;
    take_ended(thread, nullptr);
    return B_OK;
}

status_t kill_thread(thread_id thread) {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto record = lookup(thread);
    if (!record)
        return B_BAD_THREAD_ID;
    if (record->state == State::kSuspended) {
        // Let it run into its cancellation at the first cancellation point.
        record->state = State::kRunning;
        record->changed.notify_all();
    }
    pthread_cancel(record->handle);
    // A killed thread's name is free again at once.
    record->name.clear();
    return B_OK;
}

thread_id find_thread(const char* name) {
    if (name == nullptr)
        return current_id();
    std::lock_guard<std::mutex> lock(gRegistryLock);
    for (const auto& [id, record] : gThreads) {
        if (!record->name.empty() && strncmp(record->name.c_str(), name, B_OS_NAME_LENGTH) == 0)
            return id;
    }
    return B_NAME_NOT_FOUND;
}

size_t platform::thread_records() {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    return gThreads.size();
}
