// Carries pointer messages from the host's run loop to the virtual tablet: a bounded
// queue and a thread of its own, which translates and writes. Handing a message over
// costs a lock and a copy of a few fields, so neither the run loop nor the add-on's
// event thread ever waits for a write. While it runs it also hears every report the
// tablet driver takes (platform::reports_taken), on the driver's thread, and writes the
// keep-alive frame that is due from there (PenTranslator.h, kKeepAlive).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "DesktopSink.h"
#include "MouseTranslator.h"
#include "PenTranslator.h"
#include "ShortcutKeys.h"
#include "VirtualTablet.h"
#include "base/MessageSink.h"

namespace host {

class PenForwarder : public MessageSink {
public:
    // Beyond this many waiting, the oldest move is dropped (and counted): a writer that
    // far behind is stuck, and the run loop must not wait for it. Releases, presses,
    // wheel turns and port switches are never dropped.
    static constexpr size_t kCapacity = 4096;

    explicit PenForwarder(EventWriter* writer, bigtime_t proximityTimeout = kProximityTimeout);
    ~PenForwarder() override;  // Stop()

    // Makes the virtual tablet anew at a size: true once the new one has taken the old
    // one's place, false (said by itself) when the old one stays.
    using Remake = std::function<bool(const TabletSize& size)>;
    // The virtual tablet's size as the desktop sees it, and how to make it anew when the
    // desktop's settings turn it another way (or a tablet of another size is found);
    // before Start. That is done between strokes, on the writer's thread, so no frame
    // goes to a device removed.
    void SetTabletSize(const TabletSize& size, Remake remake = Remake()) {
        fTranslator.SetSize(size);
        fSize = size;
        fRemake = std::move(remake);
    }
    // The desktop's own settings and the devices they send to, before Start: the keys of
    // a button's shortcut go to `keyboard`, the pen as a mouse (mode = relative) to
    // `mouse`. Each setting is taken between strokes, with nothing held, as the mapping's
    // are (DesktopSink).
    void SetDesktop(const DesktopSettingsStore* store, EventWriter* keyboard, EventWriter* mouse);
    void Start();
    // Writes what was handed over, releases everything in one last frame, ends the
    // thread. Idempotent.
    void Stop();
    // The tablet has reported: writes the keep-alive frame that is due, on the calling
    // thread. Never waits: while the forwarder's thread is at the tablet, its frame is
    // the one that keeps the tool in. Start has the driver's reports call it.
    void TabletReported();

    void Deliver(const PenMessage& pen, const BMessage& message) override;
    void Proximity(const platform::ProximityReport& report) override;
    void TabletReplaced() override;
    // The desktop's settings changed: taken at once when nothing is held.
    void SettingsChanged();

    size_t Dropped() const { return fDropped; }
    // Whether a write to the device failed (reported once, when it happens).
    bool WriteFailed() const { return fWriteFailed; }

private:
    struct Item {
        enum class Kind { kMessage, kTool, kRelease, kSettings };
        Kind kind;
        PenMessage message;                   // kMessage
        platform::ProximityReport proximity;  // kTool: what the tablet said of its tool
    };
    static bool droppable(const Item& item);
    void Push(const Item& item);
    void Loop();
    // Ticks the translator where it is due; when it is due next, or -1.
    bigtime_t Tick();
    void Handle(const Item& item);
    // Takes the desktop's settings anew where they changed and nothing is held.
    void TakeSettings();
    // The virtual tablet made anew at `size`, the tool taken over to it.
    void Resize(const TabletSize& size);
    void Message(const PenMessage& pen);
    void WriteTo(EventWriter* writer, std::vector<EvdevEvent>* events);
    void Write(std::vector<EvdevEvent>* events) { WriteTo(fWriter, events); }

    EventWriter* fWriter;
    // Held while the translator is read or changed and its frames written, by the
    // forwarder's thread (Handle, Tick) and by a thread the tablet's reports come on
    // (TabletReported), so that frames never interleave.
    std::mutex fWriteLock;
    PenTranslator fTranslator;
    int32 fReportsObserver = 0;  // while started
    // The writer thread's alone, from here to fEvents, under fWriteLock too; fEvents is
    // TabletReported's as well, and empty whenever the lock is free (every frame built
    // under it is written before it is let go).
    const DesktopSettingsStore* fStore = nullptr;
    TabletSize fSize = kUnknownTabletSize;  // the virtual tablet's now
    Remake fRemake;
    EventWriter* fKeyboard = nullptr;
    EventWriter* fMouse = nullptr;
    uint64 fSeen = 0;        // the store's version taken last
    bool fRelative = false;  // mode = relative: the pen is the mouse's
    bool fHeld = false;      // a button is held (the last button message's)
    bool fEraser = false;    // the tool in proximity is the eraser end
    ShortcutKeys fShortcuts;
    MouseTranslator fMouseTranslator;
    std::vector<EvdevEvent> fEvents, fKeys, fMoves;

    std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<Item> fQueue;
    bool fStopping = false;
    std::thread fThread;
    std::atomic<size_t> fDropped{0};
    std::atomic<bool> fWriteFailed{false};
};

}  // namespace host
