// Recorded tablets played back through the simulators (Recording.h), so the driver
// meets, at the hardware boundary, what the real tablet sent.
//
// Serial: a SerialTablet on a pty that answers nothing by itself and sends no path;
// a player thread sends each recorded "tablet" record at its recorded delay after
// the command that preceded it in the recording. So replies follow the driver's
// commands whatever its timing, and packets keep their spacing after "ST".
//
// USB: a UsbDevice described by the recorded descriptors, strings and accepted
// control requests; from the host's first poll on, the player queues each recorded
// report at its recorded delay after the recorded first poll, and unplugs the device
// where the recording says it went.
//
// Delays are divided by the speed. Where the driver asks for more than the recording
// holds (a descriptor it never read, a request it never sent), the device answers as
// the simulated raw driver does for what it lacks: the request fails.
#pragma once

#include <SupportDefs.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Recording.h"
#include "SerialTablet.h"
#include "UsbDevice.h"

namespace sim {

// When a step recorded `delay` µs after its anchor is due, the anchor having come at
// `anchor` (µs, >= 0) and played at `speed` (> 0): never past kReplayNever, which no
// clock reaches.
constexpr bigtime_t kReplayNever = INT64_MAX;
bigtime_t replay_due(bigtime_t anchor, bigtime_t delay, double speed);

class SerialReplay {
public:
    // recording is a serial one; speed > 0.
    SerialReplay(const Recording& recording, double speed);
    ~SerialReplay();  // stops playing, then hangs up

    bool IsValid() const { return fTablet.IsValid(); }
    std::string LinkUnder(const std::string& root, const std::string& devicePath) {
        return fTablet.LinkUnder(root, devicePath);
    }
    SerialTablet& Tablet() { return fTablet; }

    // Starts playing; finished runs on the player's thread once the last record was.
    void Start(std::function<void()> finished);

private:
    void Run();
    // Waits until `until` (CLOCK_MONOTONIC µs; -1: until a new command), noting when
    // each command arrives; false when asked to quit.
    bool Await(bigtime_t until, std::vector<bigtime_t>* arrived);
    bool Quitting();

    SerialTablet fTablet;
    std::vector<Record> fRecords;
    double fSpeed;
    std::function<void()> fFinished;
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fQuit = false;
    std::thread fThread;
};

// A USB recording made ready to play: the device as data, and the steps in time.
struct UsbReplayPlan {
    struct Step {
        enum class Kind { kPoll, kReport, kUnplug } kind;
        bigtime_t time;  // as recorded
        uint8 endpoint;  // kReport: the endpoint's address
        Bytes report;
    };
    UsbDeviceData data;
    std::vector<Step> steps;
};

// False with "line N: what is wrong" when a report names an endpoint that the
// recorded descriptors do not describe.
bool plan_usb_replay(const Recording& recording, UsbReplayPlan* plan, std::string* error);

class UsbReplay {
public:
    UsbReplay(UsbReplayPlan plan, double speed);
    ~UsbReplay();  // stops playing and unplugs

    status_t Publish(const std::string& path) { return fDevice.Publish(path); }
    UsbDevice& Device() { return fDevice; }
    void Start(std::function<void()> finished);

private:
    void Run();
    // Sleeps until `until` (CLOCK_MONOTONIC µs); false when asked to quit.
    bool SleepUntil(bigtime_t until);

    UsbDevice fDevice;
    std::vector<UsbReplayPlan::Step> fSteps;
    double fSpeed;
    std::function<void()> fFinished;
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fQuit = false;
    std::thread fThread;
};

}  // namespace sim
