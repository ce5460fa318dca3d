// The desktop's settings while a run lasts: read from Tablet_Settings at the start,
// changed by control requests (DesktopControl.h), and applied to each message on its
// way to the sink behind.
#pragma once

#include <mutex>

#include "DesktopMapping.h"
#include "base/MessageSink.h"

namespace host {

// Shared by the control thread, which sets, and the run loop, which maps.
class DesktopSettingsStore {
public:
    explicit DesktopSettingsStore(const DesktopSettings& settings = DesktopSettings());
    DesktopSettings Settings() const;
    DesktopMapping Mapping() const;
    // A '_set' request of DesktopControl.h: its answer, the settings changed on B_OK only.
    status_t Control(BMessage* message);

private:
    // One line, once, for an output that names a monitor it cannot place.
    void SayOutputError();

    mutable std::mutex fLock;
    DesktopSettings fSettings;
    DesktopMapping fMapping;
    std::string fOutputErrorSaid;
};

// Hands every message, mapped, to the sink behind; everything else as it came.
class DesktopSink : public MessageSink {
public:
    DesktopSink(const DesktopSettingsStore* store, MessageSink* next)
        : fStore(store), fNext(next) {}
    bool Started() override { return fNext->Started(); }
    void Deliver(const PenMessage& pen, const BMessage& message) override;
    void TabletReplaced() override {
        fEraser = false;
        fNext->TabletReplaced();
    }
    void LogLine(const std::string& line) override { fNext->LogLine(line); }
    void Detected(const platform::DetectionReport& report) override { fNext->Detected(report); }

private:
    const DesktopSettingsStore* fStore;
    MessageSink* fNext;
    bool fEraser = false;  // the eraser end is the tool: its own pressure curve applies
};

}  // namespace host
