// The desktop's settings while a run lasts: read from Tablet_Settings at the start,
// changed by control requests (DesktopControl.h), and applied to each message on its
// way to the sink behind.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "DesktopMapping.h"
#include "base/MessageSink.h"

namespace host {

// Shared by the control thread, which sets, and the run loop, which maps.
class DesktopSettingsStore {
public:
    explicit DesktopSettingsStore(const DesktopSettings& settings = DesktopSettings());
    DesktopSettings Settings() const;
    DesktopMapping Mapping() const;
    // Counts the changes: a reader that keeps a mapping takes it again when this moves.
    uint64 Version() const { return fVersion; }
    // The size of the tablet found, which the mappings carry from now on.
    void SetTabletSize(const TabletSize& size);
    // A '_set' request of DesktopControl.h: its answer, the settings changed on B_OK only.
    status_t Control(BMessage* message);
    // Called after every change, on the thread that made it; set before the run.
    void OnChange(std::function<void()> changed) { fChanged = std::move(changed); }

private:
    // One line, once, for an output that names a monitor it cannot place.
    void SayOutputError();

    mutable std::mutex fLock;
    DesktopSettings fSettings;
    DesktopMapping fMapping;
    TabletSize fTablet;  // the tablet found, 0 x 0 before
    std::atomic<uint64> fVersion{1};
    std::string fOutputErrorSaid;
    std::function<void()> fChanged;
};

// Hands every message, mapped, to the sink behind; everything else as it came. A
// setting changed while the tip or a button is held takes effect once they are all let
// go: the line being drawn is not moved under the pen, and its release lands where its
// press did.
class DesktopSink : public MessageSink {
public:
    DesktopSink(DesktopSettingsStore* store, MessageSink* next)
        : fStore(store), fNext(next), fMapping(store->Mapping()) {}
    bool Started() override { return fNext->Started(); }
    void Deliver(const PenMessage& pen, const BMessage& message) override;
    // Where a tool came in is mapped as a message's position is.
    void Proximity(const platform::ProximityReport& report) override;
    void TabletReplaced() override {
        fEraser = false;
        fHeld = false;  // the device released everything
        fNext->TabletReplaced();
    }
    void LogLine(const std::string& line) override { fNext->LogLine(line); }
    // A tablet found gives the mappings its size.
    void Detected(const platform::DetectionReport& report) override;

private:
    DesktopSettingsStore* fStore;
    MessageSink* fNext;
    bool fEraser = false;         // the eraser end is the tool: its own pressure curve applies
    bool fToldProximity = false;  // the tablet tells its tool (else the presses say it)
    DesktopMapping fMapping;      // the mapping of the stroke under way, or the newest
    bool fHeld = false;           // the last message held a button: a stroke is under way
};

}  // namespace host
