// The input server device for a tablet: entry point, lifecycle, control messages and
// the event thread that turns the tablet's state into pointer messages.
#pragma once

#include <InputServerDevice.h>
#include <Locker.h>
#include <OS.h>
#include <Point.h>

#include <atomic>

#include "Settings.h"

class Tablet;

// Where a double click stands, as presses and releases move it (a button change to
// nothing pressed is a release, any other change a press):
//
//   state           press           release
//   kIdle           kPressedOnce    kIdle
//   kPressedOnce    kPressedOnce    kReleasedOnce  (its time and point kept)
//   kReleasedOnce   kPressedAgain   kReleasedOnce
//   kPressedAgain   kPressedAgain   kIdle          (a double click if soon and near)
//
// The double-click button (8) clicks twice on its own: its press is released at once,
// and that release always ends the candidate with the test, at kIdle. The values are
// those the state has always had.
enum class ClickState : int32 { kIdle = 0, kPressedOnce = 1, kReleasedOnce = 2, kPressedAgain = 3 };

struct ClickTransition {
    ClickState onPress;
    ClickState onRelease;
};

// The table above, a row for each state in its order.
inline constexpr ClickTransition kClickTransitions[] = {
    {ClickState::kPressedOnce, ClickState::kIdle},
    {ClickState::kPressedOnce, ClickState::kReleasedOnce},
    {ClickState::kPressedAgain, ClickState::kReleasedOnce},
    {ClickState::kPressedAgain, ClickState::kIdle},
};

inline const ClickTransition& click_transition(ClickState state) {
    return kClickTransitions[static_cast<int32>(state)];
}

// What the event thread remembers from one polling pass to the next. Each start of
// the thread begins with these values.
struct EventState {
    BPoint lastPoint = B_ORIGIN;                // point of the last move or wheel message
    BPoint lastTilt = B_ORIGIN;                 // tilt of the last move or wheel message
    float lastPressure = 0.0f;                  // pressure of the last move or wheel message
    int32 lastButtons = 0;                      // pointer buttons at the last button change
    int32 lastDownTabletButtons = 0;            // tablet buttons of the last press that was not 5
    ClickState clickState = ClickState::kIdle;  // where a double click stands
    bigtime_t clickTime = 0;                    // stamp of the first release of a candidate
    BPoint clickPoint = B_ORIGIN;               // point of that release
    bigtime_t clickSpeed = 500000;              // longest release-to-release time of a double click
};

class STabletDevice : public BInputServerDevice {
public:
    STabletDevice();
    ~STabletDevice() override;

    status_t InitCheck() override;
    status_t SystemShuttingDown() override;
    status_t Start(const char* device, void* cookie) override;
    status_t Stop(const char* device, void* cookie) override;
    status_t Control(const char* device, void* cookie, uint32 code, BMessage* message) override;

    // The event thread; data is the device.
    static int32 tablet_thread(void* data);
    // One polling pass of the event thread, sending what changed to device.
    static void EventPass(BInputServerDevice* device, EventState& state);

    // Shared by the hooks, the control handler and the event thread. Values read
    // without fLock are atomics.
    static std::atomic<bool> fActive;  // the event thread is to keep running
    static std::atomic<bool> fValid;   // a tablet answered and the device is registered
    static bool fKilled;               // a "USB Mouse 2" was killed; event thread only
    static thread_id fThread;          // the event thread, -1 when none
    static Tablet* fTablet;            // the current tablet object
    static int32 fSnooze;              // pause after each pass, µs; under fLock
    static BLocker* fLock;             // "Tablet Device Lock"
    static sem_id fWake;               // released to end the event thread's pause at once
    static sem_id fReports;            // released for each report (WakeMode::kReport), and by Stop
    static WakeMode fWakeMode;         // from the settings file; read by the event thread
    static std::atomic<int32> fButton1;  // pointer buttons for tablet button bit 1
    static std::atomic<int32> fButton2;  // ... bit 2
    static std::atomic<int32> fButton4;  // ... bit 4

private:
    // Detects the tablet and registers the device when one answers.
    void BringUp();
    // WakeMode::kReport, after a pass ended at `passed`: returns at once when a report
    // waits already and fewer than Tablet::kReportsBehind passes ran so in a row
    // (counted in *burst); otherwise once a report waits, but no sooner than `floor` µs
    // after that pass, or when the thread is to end.
    static void WaitForReport(bigtime_t passed, bigtime_t floor, uint32* burst);

    char fPortName[256];
    float fThreshold;  // handed to every tablet the device creates; changed under fLock
};
