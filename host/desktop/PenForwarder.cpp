#include "PenForwarder.h"

#include <pthread.h>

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
    if (fThread.joinable())
        return;
    fThread = std::thread([this] { Loop(); });
    fReportsObserver = platform::add_reports_taken_observer([this](uint64) { TabletReported(); });
}

void PenForwarder::Stop() {
    // No report writes from here on: the last frame is the release's.
    platform::remove_reports_taken_observer(fReportsObserver);
    fReportsObserver = 0;
    {
        std::lock_guard<std::mutex> lock(fLock);
        fStopping = true;
    }
    fChanged.notify_all();
    if (fThread.joinable())
        fThread.join();
}

void PenForwarder::TabletReported() {
    std::unique_lock<std::mutex> write(fWriteLock, std::try_to_lock);
    if (!write.owns_lock())
        return;
    fTranslator.Reported(system_time(), &fEvents);
    Write(&fEvents);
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

void PenForwarder::SettingsChanged() {
    Push(Item{Item::Kind::kSettings, {}, {}});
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

void PenForwarder::WriteTo(EventWriter* writer, std::vector<EvdevEvent>* events) {
    if (events->empty())
        return;
    if (writer != nullptr && !writer->Write(*events) && !fWriteFailed.exchange(true))
        fprintf(stderr, "quorvane: writing to the virtual %s failed\n",
                writer == fWriter     ? "tablet"
                : writer == fKeyboard ? "keyboard"
                                      : "mouse");
    events->clear();
}

void PenForwarder::SetDesktop(const DesktopSettingsStore* store, EventWriter* keyboard,
                              EventWriter* mouse) {
    fStore = store;
    fKeyboard = keyboard;
    fMouse = mouse;
    fSeen = 0;  // taken at the first message
}

void PenForwarder::TakeSettings() {
    if (fStore == nullptr || fHeld || fStore->Version() == fSeen)
        return;
    fSeen = fStore->Version();
    DesktopMapping mapping = fStore->Mapping();
    const DesktopSettings& settings = mapping.Settings();
    Shortcut shortcuts[kShortcutButtons];
    for (int i = 0; i < kShortcutButtons; i++) {
        std::string error;
        // The settings' reader took only shortcuts that parse.
        if (!settings.shortcut[i].empty())
            parse_shortcut(settings.shortcut[i], &shortcuts[i], &error);
    }
    fShortcuts.ReleaseAll(&fKeys);
    fShortcuts.Set(shortcuts);
    TabletSize size = mapping.DesktopSize();
    fMouseTranslator.SetMotion(size.width, size.height, settings.relativeSpeed);
    bool relative = settings.relative && fMouse != nullptr;
    if (relative && !fRelative)
        fTranslator.ReleaseAll(&fEvents);  // the tool leaves the tablet for the mouse
    fRelative = relative;
    if (fRemake && !(size == fSize))
        Resize(size);
}

void PenForwarder::Resize(const TabletSize& size) {
    fTranslator.Detach(&fEvents);
    Write(&fEvents);  // the tool leaves the old device before it goes
    if (!fRemake(size))
        return;  // the old one stays, and its tool comes back in over it
    fSize = size;
    fTranslator.SetSize(size);
}

void PenForwarder::Message(const PenMessage& pen) {
    TakeSettings();
    bool buttonMessage =
        (pen.what == B_MOUSE_DOWN || pen.what == B_MOUSE_UP) && pen.Has(PenMessage::kButtons);
    if (buttonMessage)
        fHeld = pen.buttons != 0;
    // The eraser end's button 4 is how the tablet marks it, never a shortcut's.
    PenMessage rest = pen;
    if (fShortcuts.Mask() != 0 && !fEraser && !pen.eraser) {
        if (buttonMessage)
            fShortcuts.Buttons(pen.buttons, &fKeys);
        rest.buttons &= ~fShortcuts.Mask();
    }
    if (fRelative)
        fMouseTranslator.Translate(rest, &fMoves);
    else
        fTranslator.Translate(rest, system_time(), &fEvents);
    if (buttonMessage && !fHeld)
        TakeSettings();  // let go: what waited for it is taken now
}

void PenForwarder::Handle(const Item& item) {
    std::lock_guard<std::mutex> write(fWriteLock);
    switch (item.kind) {
        case Item::Kind::kRelease:
            fTranslator.ReleaseAll(&fEvents);
            fShortcuts.ReleaseAll(&fKeys);
            fMouseTranslator.ReleaseAll(&fMoves);
            fHeld = fEraser = false;
            break;
        case Item::Kind::kTool:
            fEraser = item.proximity.inProximity &&
                      item.proximity.tool == platform::ProximityReport::Tool::kEraser;
            if (item.proximity.inProximity)
                fMouseTranslator.ProximityIn();
            else
                fMouseTranslator.ProximityOut();
            if (!fRelative)
                fTranslator.Proximity(item.proximity, system_time(), &fEvents);
            break;
        case Item::Kind::kMessage:
            Message(item.message);
            break;
        case Item::Kind::kSettings:
            TakeSettings();
            break;
    }
    // Keys before the tablet's frame: a shortcut's modifier is down by the time the
    // desktop sees the pen.
    WriteTo(fKeyboard, &fKeys);
    Write(&fEvents);
    WriteTo(fMouse, &fMoves);
}

bigtime_t PenForwarder::Tick() {
    std::lock_guard<std::mutex> write(fWriteLock);
    bigtime_t now = system_time();
    bigtime_t deadline = fTranslator.Deadline();
    if (deadline >= 0 && now >= deadline) {
        fTranslator.Tick(now, &fEvents);
        Write(&fEvents);
        deadline = fTranslator.Deadline();
    }
    return deadline;
}

void PenForwarder::Loop() {
    pthread_setname_np(pthread_self(), "pen forwarder");  // named for top -H and the benchmarks
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
        while (!fQueue.empty()) {
            Item item = fQueue.front();
            fQueue.pop_front();
            lock.unlock();
            Handle(item);
            lock.lock();
        }
        if (fStopping)
            break;

        lock.unlock();
        bigtime_t deadline = Tick();
        lock.lock();
        if (!fQueue.empty() || fStopping)
            continue;  // handed over meanwhile
        // Sleep until a message or the proximity deadline. A tablet that goes away is
        // the host's to notice: its retake ends in TabletReplaced, which releases.
        if (deadline < 0) {
            fChanged.wait(lock);
        } else {
            bigtime_t now = system_time();
            if (deadline > now)
                // At most an hour at a time: a far deadline would overflow the clock's
                // arithmetic.
                fChanged.wait_for(lock, std::chrono::microseconds(
                                            std::min<bigtime_t>(deadline - now, 3600000000)));
        }
    }
    lock.unlock();
    Handle(Item{Item::Kind::kRelease, {}, {}});
}

}  // namespace host
