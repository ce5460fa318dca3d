// The bounded message queue behind a looper, and the process-wide table in which
// messengers find it by token. A looper's port is closed and taken out of the table
// when the looper quits, so a messenger never reaches freed memory.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "Message.h"
#include "OS.h"

namespace platform {

class MessagePort {
public:
    explicit MessagePort(size_t capacity) : fCapacity(capacity) {}

    // The thread that reads the queue: a push from it never waits.
    void SetReader(thread_id reader);
    status_t Push(std::unique_ptr<BMessage> message);
    // Waits for a message; false once the port is closed.
    bool WaitForMessage();
    std::unique_ptr<BMessage> Pop();
    bool IsEmpty() const;
    // Drops what is queued and wakes every waiter.
    void Close();
    bool IsClosed() const;

private:
    mutable std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<std::unique_ptr<BMessage>> fQueue;
    const size_t fCapacity;
    thread_id fReader = -1;
    bool fClosed = false;
};

int64 register_port(std::shared_ptr<MessagePort> port);
void unregister_port(int64 token);
// Null when no port has that token (any more).
std::shared_ptr<MessagePort> find_port(int64 token);

}  // namespace platform
