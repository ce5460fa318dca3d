/*
 * Copies log lines to a stream from a background thread. Add queues a line under the lock, Run
 * takes the whole queue and writes it unlocked, and Flush compares the running counts of added and
 * finished lines.
 */
#include "LogMirror.h"

#include <pthread.h>

#include <chrono>

namespace host {

// fThread is the last member declared, so the lock, queue and counters exist before Run touches
// them.
LogMirror::LogMirror(std::ostream& out, size_t capacity)
    : fOut(out), fCapacity(capacity), fThread(&LogMirror::Run, this) {}

LogMirror::~LogMirror() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fQuit = true;
        fChanged.notify_all();
    }
    fThread.join();
}

void LogMirror::Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(fLock);
    fAdded++;
    if (fQueue.size() >= fCapacity) {
        fDropped++;
        fUnsaid++;
        // A dropped line counts as finished at once, since no write will count it later and Flush
        // would wait for it in vain.
        fDone++;
        return;
    }
    fQueue.push_back(line.empty() || line.back() != '\n' ? line + "\n" : line);
    fChanged.notify_all();
}

bool LogMirror::Flush(bigtime_t timeout) {
    std::unique_lock<std::mutex> lock(fLock);
    // Fixed here, so lines added during the wait do not raise the target.
    uint64 upTo = fAdded;
    return fChanged.wait_for(lock, std::chrono::microseconds(timeout),
                             [&] { return fDone >= upTo; });
}

uint64 LogMirror::Dropped() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fDropped;
}

void LogMirror::Run() {
    pthread_setname_np(pthread_self(), "log mirror");  // named for top -H and the benchmarks
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        fChanged.wait(lock, [&] { return fQuit || !fQueue.empty() || fUnsaid > 0; });
        if (fQueue.empty() && fUnsaid == 0)
            return;  // quitting, and everything is written
        // Taking the queue whole lets the lock go during the slow writes, so Add can go on queuing
        // meanwhile.
        std::deque<std::string> batch;
        batch.swap(fQueue);
        uint64 unsaid = fUnsaid;
        fUnsaid = 0;
        lock.unlock();
        if (unsaid > 0)
            fOut << "quorvane: " << unsaid
                 << " of the add-on's log lines dropped: standard error did not keep up\n";
        for (const std::string& line : batch)
            fOut << line;
        fOut << std::flush;
        lock.lock();
        fDone += batch.size();
        fChanged.notify_all();
    }
}

}  // namespace host
