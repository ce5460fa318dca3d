#include "HostInputServer.h"

#include <OS.h>

#include <algorithm>
#include <chrono>

#include "base/MessageSink.h"

namespace host {

status_t HostInputServer::RegisterDevices(BInputServerDevice*, input_device_ref** devices) {
    std::lock_guard<std::mutex> lock(fLock);
    // The add-on registers its device again at every port switch: a name is kept
    // once, or a long run's list would grow without end.
    for (; *devices != nullptr; devices++) {
        std::string name = (*devices)->name != nullptr ? (*devices)->name : "";
        if (std::find(fRegistered.begin(), fRegistered.end(), name) == fRegistered.end())
            fRegistered.push_back(name);
    }
    return B_OK;
}

status_t HostInputServer::EnqueueMessage(BInputServerDevice*, BMessage* message) {
    std::unique_ptr<BMessage> dropped;  // freed after the lock
    std::lock_guard<std::mutex> lock(fLock);
    fQueue.emplace_back(message);
    if (fQueue.size() > fCapacity) {
        // The oldest pointer message goes; a marker of the host's stays in its place.
        auto oldest = std::find_if(fQueue.begin(), fQueue.end(), [](const auto& queued) {
            return queued->what != kTabletReplaced;
        });
        if (oldest != fQueue.end()) {
            dropped = std::move(*oldest);
            fQueue.erase(oldest);
            fDropped++;
        }
    }
    fChanged.notify_one();
    return dropped ? B_WOULD_BLOCK : B_OK;
}

uint64 HostInputServer::TakeDropped() {
    std::lock_guard<std::mutex> lock(fLock);
    uint64 dropped = fDropped;
    fDropped = 0;
    return dropped;
}

std::unique_ptr<BMessage> HostInputServer::Next(bigtime_t until) {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        if (!fQueue.empty()) {
            std::unique_ptr<BMessage> message = std::move(fQueue.front());
            fQueue.pop_front();
            return message;
        }
        if (fWoken)
            return nullptr;
        bigtime_t now = system_time();
        if (until >= 0 && now >= until)
            return nullptr;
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
