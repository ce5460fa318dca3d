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

#include "Recording.h"
#include "SerialTablet.h"
#include "UsbDevice.h"

namespace sim {

// When a step recorded `delay` µs after its anchor is due, the anchor having come at
// `anchor` (µs, >= 0) and played at `speed` (> 0): never past kReplayNever, which no
// clock reaches.
constexpr bigtime_t kReplayNever = INT64_MAX;
bigtime_t replay_due(bigtime_t anchor, bigtime_t delay, double speed);

// The records of a recording in turn, read as they are played (RecordingReader); false
// once there are no more.
using RecordSource = std::function<bool(Record*)>;

// Called on the player's thread before each packet or report goes out, with how many
// went before it and when it would go played at the recorded pace (CLOCK_MONOTONIC
// µs); returns once the driver is ready for it (or has kept it waiting long enough).
// Without one, reports go at their scaled recorded times only.
using ReportPacer = std::function<void(uint64 sent, bigtime_t recordedPace)>;

class SerialReplay {
public:
    // records are a serial recording's, called on the player's thread; speed > 0.
    SerialReplay(RecordSource records, double speed);
    ~SerialReplay();  // stops playing, then hangs up

    bool IsValid() const { return fTablet.IsValid(); }
    std::string LinkUnder(const std::string& root, const std::string& devicePath) {
        return fTablet.LinkUnder(root, devicePath);
    }
    SerialTablet& Tablet() { return fTablet; }

    // Before Start.
    void PaceReports(ReportPacer pacer) { fPacer = std::move(pacer); }
    // Starts playing; finished runs on the player's thread once the last record was.
    void Start(std::function<void()> finished);

private:
    void Run();
    // Waits until `until` (CLOCK_MONOTONIC µs; -1: until a new command), noting when
    // each command arrives; false when asked to quit.
    bool Await(bigtime_t until, std::vector<bigtime_t>* arrived);
    bool Quitting();

    SerialTablet fTablet;
    RecordSource fRecords;
    double fSpeed;
    ReportPacer fPacer;
    uint64 fSent = 0;  // packets sent
    std::function<void()> fFinished;
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fQuit = false;
    std::thread fThread;
};

// What the USB player does, in time: wait for the host's first poll, queue a report,
// or unplug the device.
struct UsbReplayStep {
    enum class Kind { kPoll, kReport, kUnplug } kind;
    bigtime_t time;  // as recorded
    uint8 endpoint;  // kReport: the endpoint's address
    Bytes report;
};

// Makes a USB recording ready to play, a record at a time: the device as data from
// the descriptors, strings and requests, and a step for each poll, report and "gone".
// What a plan may hold. A real tablet's descriptors, strings and answers are a few
// hundred bytes; a recording whose indices or answers would make more (an endpoint
// line for every index) is refused rather than let the replay grow with them.
constexpr size_t kMaxUsbPlanBytes = size_t{4} << 20;

class UsbReplayPlanner {
public:
    UsbReplayPlanner();
    // false with "line N: what is wrong" when a record cannot be played (a report from
    // an endpoint the recorded descriptors do not describe, an index past 255); true
    // and *isStep when the record is a step, then in *step.
    bool Add(const Record& record, UsbReplayStep* step, bool* isStep, std::string* error);
    const UsbDeviceData& Data() const { return fData; }
    // About what the plan holds, bytes: never past kMaxUsbPlanBytes.
    size_t PlannedBytes() const { return fPlanned; }

private:
    UsbDeviceData fData;
    uint32 fActive = 0;  // the configuration made active
    size_t fPlanned = 0;
};

// The steps in turn; false once there are no more.
using UsbStepSource = std::function<bool(UsbReplayStep*)>;

class UsbReplay {
public:
    // data: a planner's, once it took every record; steps: the same recording's, called
    // on the player's thread.
    UsbReplay(UsbDeviceData data, UsbStepSource steps, double speed);
    ~UsbReplay();  // stops playing and unplugs

    status_t Publish(const std::string& path) { return fDevice.Publish(path); }
    UsbDevice& Device() { return fDevice; }
    // Before Start.
    void PaceReports(ReportPacer pacer) { fPacer = std::move(pacer); }
    void Start(std::function<void()> finished);

private:
    void Run();
    // Sleeps until `until` (CLOCK_MONOTONIC µs); false when asked to quit.
    bool SleepUntil(bigtime_t until);

    UsbDevice fDevice;
    UsbStepSource fSteps;
    double fSpeed;
    ReportPacer fPacer;
    uint64 fSent = 0;  // reports queued
    std::function<void()> fFinished;
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fQuit = false;
    std::thread fThread;
};

}  // namespace sim
