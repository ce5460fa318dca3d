// The host's copy of the add-on's log lines on standard error (--verbose), written by
// a thread of its own from a bounded queue: a standard error nobody reads holds that
// thread, never the add-on's thread that logged, and what does not fit is dropped and
// counted, as the host's queue of messages does.
#pragma once

#include <OS.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace host {

class LogMirror {
public:
    static constexpr size_t kDefaultCapacity = 256;
    explicit LogMirror(std::ostream& out, size_t capacity = kDefaultCapacity);
    ~LogMirror();  // writes what is queued, then ends its thread
    LogMirror(const LogMirror&) = delete;
    LogMirror& operator=(const LogMirror&) = delete;

    // Never waits: a line that finds the queue full is dropped and counted.
    void Add(const std::string& line);
    // Waits up to timeout µs until every line queued so far is written, so that a line
    // of the host's own comes after them; false when the time ran out.
    bool Flush(bigtime_t timeout);
    uint64 Dropped() const;  // lines dropped so far

private:
    void Run();

    std::ostream& fOut;
    const size_t fCapacity;
    mutable std::mutex fLock;  // guards what follows
    std::condition_variable fChanged;
    std::deque<std::string> fQueue;
    uint64 fDropped = 0;
    uint64 fUnsaid = 0;  // dropped lines not yet said on the stream
    uint64 fAdded = 0;   // lines queued so far
    uint64 fDone = 0;    // lines written (or dropped) so far
    bool fQuit = false;
    std::thread fThread;
};

}  // namespace host
