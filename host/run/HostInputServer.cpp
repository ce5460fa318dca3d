/*
 * Queues the device's messages and other events in order until a reader takes them with Next.
 * Producers and reader share the queue, the wake flag and the drop count under fLock, and fChanged
 * wakes a waiting reader. Over fCapacity, Push discards the oldest pen message first and counts it
 * for report_dropped.
 */
#include "HostInputServer.h"

#include <OS.h>

#include <algorithm>
#include <chrono>

namespace host {

status_t HostInputServer::RegisterDevices(BInputServerDevice*, input_device_ref** devices) {
    HostEvent dropped;  // freed after the lock
    std::lock_guard<std::mutex> lock(fLock);
    // The add-on registers its device again at every port switch: a name is kept
    // once, or a long run's list would grow without end.
    for (; *devices != nullptr; devices++) {
        std::string name = (*devices)->name != nullptr ? (*devices)->name : "";
        if (std::find(fRegistered.begin(), fRegistered.end(), name) == fRegistered.end())
            fRegistered.push_back(name);
    }
    HostEvent event;
    event.kind = HostEvent::Kind::kRegistered;
    Push(std::move(event), &dropped);
    return B_OK;
}

// Takes ownership of the message. B_WOULD_BLOCK means the oldest queued one was lost to make room,
// not that this one was turned away.
status_t HostInputServer::EnqueueMessage(BInputServerDevice*, BMessage* message) {
    HostEvent event;
    event.message.reset(message);
    HostEvent dropped;  // freed after the lock
    std::lock_guard<std::mutex> lock(fLock);
    return Push(std::move(event), &dropped) ? B_WOULD_BLOCK : B_OK;
}

void HostInputServer::Enqueue(HostEvent event) {
    HostEvent dropped;  // freed after the lock
    std::lock_guard<std::mutex> lock(fLock);
    Push(std::move(event), &dropped);
}

// The caller holds fLock and lets dropped be destroyed after releasing it. True only when a pen
// message was lost: with none queued the oldest log line goes, uncounted, and with neither the
// queue grows past fCapacity, so a registration or a detection is not discarded.
bool HostInputServer::Push(HostEvent event, HostEvent* dropped) {
    fQueue.push_back(std::move(event));
    fChanged.notify_one();
    if (fQueue.size() <= fCapacity)
        return false;
    auto oldest = [this](HostEvent::Kind kind) {
        return std::find_if(fQueue.begin(), fQueue.end(),
                            [kind](const HostEvent& queued) { return queued.kind == kind; });
    };
    auto message = oldest(HostEvent::Kind::kMessage);
    auto line = message != fQueue.end() ? message : oldest(HostEvent::Kind::kLogLine);
    if (line == fQueue.end())
        return false;
    *dropped = std::move(*line);
    fQueue.erase(line);
    if (dropped->kind != HostEvent::Kind::kMessage)
        return false;
    fDropped++;
    return true;
}

uint64 HostInputServer::TakeDropped() {
    std::lock_guard<std::mutex> lock(fLock);
    // Read and cleared under one lock, so no drop is reported twice or missed.
    uint64 dropped = fDropped;
    fDropped = 0;
    return dropped;
}

std::optional<HostEvent> HostInputServer::Next(bigtime_t until) {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        // Queued events come before the wake flag and the deadline, so a call with until 0, or one
        // after Wake, still drains the queue.
        if (!fQueue.empty()) {
            std::optional<HostEvent> event(std::move(fQueue.front()));
            fQueue.pop_front();
            return event;
        }
        if (fWoken)
            return std::nullopt;
        // Read again each round: a deadline 2.5 hours off takes waits of 1, 1 and 0.5 hours.
        bigtime_t now = system_time();
        if (until >= 0 && now >= until)
            return std::nullopt;
        if (until < 0)
            fChanged.wait(lock);
        else
            // At most an hour at a time: a far deadline would overflow the clock's arithmetic.
            fChanged.wait_for(
                lock, std::chrono::microseconds(std::min<bigtime_t>(until - now, 3600000000)));
    }
}

void HostInputServer::Wake() {
    std::lock_guard<std::mutex> lock(fLock);
    fWoken = true;
    fChanged.notify_all();
}

std::vector<std::string> HostInputServer::Registered() {
    std::lock_guard<std::mutex> lock(fLock);
    return fRegistered;
}

void report_dropped(HostInputServer& server, std::ostream& err) {
    if (uint64 dropped = server.TakeDropped())
        err << "quorvane: " << dropped << (dropped == 1 ? " message" : " messages")
            << " dropped: the output did not keep up\n";
}

}  // namespace host
