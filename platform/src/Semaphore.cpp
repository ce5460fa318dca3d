// Counting semaphores on a mutex and a condition variable each, in a process-wide
// table keyed by ids that are never reused.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "InstalledClock.h"
#include "OS.h"

namespace {

// Waits at least this long are waits without a deadline: a steady-clock deadline that
// far out would overflow.
constexpr bigtime_t kLongestTimedWait = bigtime_t{1} << 40;  // about 12 days

struct Semaphore {
    std::mutex lock;  // guards the fields below
    std::condition_variable released;
    int32 count = 0;
    bool deleted = false;
    std::string name;
};

std::mutex gTableLock;  // guards gSemaphores and gLastId
std::map<sem_id, std::shared_ptr<Semaphore>> gSemaphores;
sem_id gLastId = 0;

std::shared_ptr<Semaphore> lookup(sem_id id) {
    std::lock_guard<std::mutex> lock(gTableLock);
    auto it = gSemaphores.find(id);
    return it == gSemaphores.end() ? nullptr : it->second;
}

// Under the semaphore's lock: takes count units if they are there.
bool take(Semaphore& sem, int32 count) {
    if (sem.count < count)
        return false;
    sem.count -= count;
    return true;
}

}  // namespace

sem_id create_sem(int32 count, const char* name) {
    if (count < 0)
        return B_BAD_VALUE;
    auto sem = std::make_shared<Semaphore>();
    sem->count = count;
    sem->name = name != nullptr ? std::string(name).substr(0, B_OS_NAME_LENGTH) : "";
    std::lock_guard<std::mutex> lock(gTableLock);
    if (gLastId == INT32_MAX)
        return B_NO_MORE_SEMS;
    sem_id id = ++gLastId;
    gSemaphores[id] = sem;
    return id;
}

status_t delete_sem(sem_id id) {
    std::shared_ptr<Semaphore> sem;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        auto it = gSemaphores.find(id);
        if (it == gSemaphores.end())
            return B_BAD_SEM_ID;
        sem = it->second;
        gSemaphores.erase(it);
    }
    std::lock_guard<std::mutex> lock(sem->lock);
    sem->deleted = true;
    sem->released.notify_all();
    return B_OK;
}

status_t acquire_sem_etc(sem_id id, int32 count, uint32 flags, bigtime_t timeout) {
    if (count < 1)
        return B_BAD_VALUE;
    std::shared_ptr<Semaphore> sem = lookup(id);
    if (!sem)
        return B_BAD_SEM_ID;
    std::unique_lock<std::mutex> lock(sem->lock);
    if (take(*sem, count))
        return B_OK;
    auto done = [&] { return sem->deleted || sem->count >= count; };

    if ((flags & B_RELATIVE_TIMEOUT) == 0 || timeout >= kLongestTimedWait) {
        sem->released.wait(lock, done);
    } else if (timeout <= 0) {
        return B_WOULD_BLOCK;
    } else if (platform::Clock* clock = platform::installed_clock()) {
        // The test clock decides how long the wait takes.
        lock.unlock();
        clock->Sleep(timeout);
        lock.lock();
    } else {
        sem->released.wait_for(lock, std::chrono::microseconds(timeout), done);
    }
    if (sem->deleted)
        return B_BAD_SEM_ID;
    return take(*sem, count) ? B_OK : B_TIMED_OUT;
}

status_t release_sem(sem_id id) {
    std::shared_ptr<Semaphore> sem = lookup(id);
    if (!sem)
        return B_BAD_SEM_ID;
    std::lock_guard<std::mutex> lock(sem->lock);
    if (sem->count == INT32_MAX)
        return B_BAD_VALUE;
    sem->count++;
    sem->released.notify_all();
    return B_OK;
}
