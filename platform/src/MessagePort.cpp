/*
 * Queues messages from several senders for a looper's thread, and maps tokens to the ports. Push
 * waits while the queue is full and WaitForMessage while it is empty; both wait on fChanged, so a
 * change wakes all waiters to test their own condition. Closing is final: after it Push returns
 * B_BAD_PORT_ID and Pop returns null. fLock guards one port's state, gTableLock the table.
 */
#include "MessagePort.h"

#include <map>

namespace platform {

void MessagePort::SetReader(thread_id reader) {
    std::lock_guard<std::mutex> lock(fLock);
    fReader = reader;
}

status_t MessagePort::Push(std::unique_ptr<BMessage> message) {
    std::unique_lock<std::mutex> lock(fLock);
    if (!fClosed && fQueue.size() >= fCapacity) {
        // The reader waiting for room in its own queue would wait forever.
        if (fReader == find_thread(nullptr))
            return B_WOULD_BLOCK;
        fChanged.wait(lock, [&] { return fClosed || fQueue.size() < fCapacity; });
    }
    // Tested after the wait, because Close ends the wait too. A refused message is freed along
    // with the parameter.
    if (fClosed)
        return B_BAD_PORT_ID;
    fQueue.push_back(std::move(message));
    fChanged.notify_all();
    return B_OK;
}

bool MessagePort::WaitForMessage() {
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait(lock, [&] { return fClosed || !fQueue.empty(); });
    // True does not promise that Pop will return a message, as Close may run in between.
    return !fClosed;
}

std::unique_ptr<BMessage> MessagePort::Pop() {
    std::lock_guard<std::mutex> lock(fLock);
    if (fClosed || fQueue.empty())
        return nullptr;
    std::unique_ptr<BMessage> message = std::move(fQueue.front());
    fQueue.pop_front();
    fChanged.notify_all();
    return message;
}

bool MessagePort::IsEmpty() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fQueue.empty();
}

void MessagePort::Close() {
    std::deque<std::unique_ptr<BMessage>> dropped;
    {
        std::lock_guard<std::mutex> lock(fLock);
        fClosed = true;
        dropped.swap(fQueue);
        fChanged.notify_all();
    }
    // The messages are freed outside the lock.
}

bool MessagePort::IsClosed() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fClosed;
}

namespace {
std::mutex gTableLock;
std::map<int64, std::shared_ptr<MessagePort>> gPorts;
int64 gNextToken = 1;
}  // namespace

int64 register_port(std::shared_ptr<MessagePort> port) {
    std::lock_guard<std::mutex> lock(gTableLock);
    // Tokens are never reused, so a stale messenger cannot reach a newer looper.
    int64 token = gNextToken++;
    gPorts[token] = std::move(port);
    return token;
}

void unregister_port(int64 token) {
    // Declared outside the locked block, so that if this is the last reference, the port is
    // destroyed after gTableLock is released.
    std::shared_ptr<MessagePort> port;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        // An unknown token is ignored, which lets both BLooper::Quit and the destructor unregister
        // the same port.
        auto it = gPorts.find(token);
        if (it == gPorts.end())
            return;
        port = std::move(it->second);
        gPorts.erase(it);
    }
}

std::shared_ptr<MessagePort> find_port(int64 token) {
    std::lock_guard<std::mutex> lock(gTableLock);
    auto it = gPorts.find(token);
    return it == gPorts.end() ? nullptr : it->second;
}

}  // namespace platform
