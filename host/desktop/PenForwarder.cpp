#include "PenForwarder.h"

#include <OS.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace host {

PenForwarder::PenForwarder(EventWriter* writer, bigtime_t proximityTimeout)
    : fWriter(writer), fTranslator(proximityTimeout) {}

PenForwarder::~PenForwarder() {
    Stop();
}

void PenForwarder::Start() {
    if (!fThread.joinable())
        fThread = std::thread([this] { Loop(); });
}

void PenForwarder::Stop() {
    {
        std::lock_guard<std::mutex> lock(fLock);
        fStopping = true;
    }
    fChanged.notify_all();
    if (fThread.joinable())
        fThread.join();
}

void PenForwarder::Deliver(const PenMessage& pen, const BMessage&) {
    Push(Item{Item::Kind::kMessage, pen, {}});
}

void PenForwarder::Proximity(const platform::ProximityReport& report) {
    Push(Item{Item::Kind::kTool, {}, report});
}

void PenForwarder::TabletReplaced() {
    Push(Item{Item::Kind::kRelease, {}, {}});
}

bool PenForwarder::droppable(const Item& item) {
    return item.kind == Item::Kind::kMessage && item.message.what == B_MOUSE_MOVED;
}

void PenForwarder::Push(const Item& item) {
    {
        std::lock_guard<std::mutex> lock(fLock);
        if (fQueue.size() >= kCapacity) {
            // The oldest move goes: a later one carries the whole state again. A button
            // message, a wheel turn and the host's marker are never dropped, and come
            // one per change, so a stuck writer grows the queue only as fast as a hand.
            auto oldest = std::find_if(fQueue.begin(), fQueue.end(), droppable);
            if (oldest != fQueue.end()) {
                fQueue.erase(oldest);
                fDropped++;
            } else if (droppable(item)) {
                fDropped++;
                return;
            }
        }
        fQueue.push_back(item);
    }
    fChanged.notify_one();
}

void PenForwarder::Write(std::vector<EvdevEvent>* events) {
    if (events->empty())
        return;
    if (!fWriter->Write(*events) && !fWriteFailed.exchange(true))
        fprintf(stderr, "quorvane: writing to the virtual tablet failed\n");
    events->clear();
}

void PenForwarder::Loop() {
    std::vector<EvdevEvent> events;
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        while (!fQueue.empty()) {
            Item item = fQueue.front();
            fQueue.pop_front();
            lock.unlock();
            if (item.kind == Item::Kind::kRelease)
                fTranslator.ReleaseAll(&events);
            else if (item.kind == Item::Kind::kTool)
                fTranslator.Proximity(item.proximity, system_time(), &events);
            else
                fTranslator.Translate(item.message, system_time(), &events);
            Write(&events);
            lock.lock();
        }
        if (fStopping)
            break;

        bigtime_t now = system_time();
        bigtime_t deadline = fTranslator.Deadline();
        if (deadline >= 0 && now >= deadline) {
            fTranslator.Tick(now, &events);
            lock.unlock();
            Write(&events);
            lock.lock();
            continue;
        }
        // Sleep until a message or the proximity deadline. A tablet that goes away is
        // the host's to notice: its retake ends in TabletReplaced, which releases.
        bigtime_t until = deadline;
        if (until < 0)
            fChanged.wait(lock);
        else
            // At most an hour at a time: a far deadline would overflow the clock's arithmetic.
            fChanged.wait_for(
                lock, std::chrono::microseconds(std::min<bigtime_t>(until - now, 3600000000)));
    }
    lock.unlock();
    fTranslator.ReleaseAll(&events);
    Write(&events);
}

}  // namespace host
