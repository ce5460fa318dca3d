// The host's input server: what stands behind every call the add-on makes to it.
#pragma once

#include <InputServerDevice.h>
#include <platform/Detection.h>
#include <platform/InputServer.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/Shutdown.h"

namespace host {

// One thing the run loop hands to the sinks. Everything the add-on's threads tell the
// host goes into one queue, so the sinks hear it on the loop's thread in the order it
// happened.
struct HostEvent {
    enum class Kind {
        kMessage,         // a pointer message of the device
        kRegistered,      // the device registered: it has a tablet, and starts next
        kTabletReplaced,  // the device left its tablet for another port (or for none),
                          // after the old tablet's last message
        kDetected,        // a report of the add-on's detection
        kLogLine,         // a line the add-on logged
        kProximity,       // the tablet told a tool in or out, before the pass's messages
    };
    Kind kind = Kind::kMessage;
    std::unique_ptr<BMessage> message;    // kMessage
    platform::DetectionReport report;     // kDetected
    std::string line;                     // kLogLine
    platform::ProximityReport proximity;  // kProximity
};

// Stands behind every BInputServerDevice call of the add-on. Its queue is bounded, so
// the add-on's threads never wait for whoever consumes it: when it is full, the oldest
// pointer message is dropped (what a consumer that catches up gets is current) and
// counted, or else the oldest log line (which the system log has too); the host's
// other events are never dropped.
class HostInputServer : public platform::InputServer, public StopWakeable {
public:
    static constexpr size_t kDefaultCapacity = 256;  // about 2.5 s of a pen in motion

    explicit HostInputServer(size_t capacity = kDefaultCapacity) : fCapacity(capacity) {}

    // Queues kRegistered after the names.
    status_t RegisterDevices(BInputServerDevice* device, input_device_ref** devices) override;
    // Never waits; B_WOULD_BLOCK when the queue was full and a message was dropped.
    status_t EnqueueMessage(BInputServerDevice* device, BMessage* message) override;
    // The host's own: a marker, a detection report, a log line. Never waits.
    void Enqueue(HostEvent event);

    // The next event, or none when `until` (system_time) passed or Wake was called.
    std::optional<HostEvent> Next(bigtime_t until);
    void Wake() override;
    std::vector<std::string> Registered();
    // Messages dropped since the last call.
    uint64 TakeDropped();

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    const size_t fCapacity;
    std::deque<HostEvent> fQueue;
    uint64 fDropped = 0;
    std::vector<std::string> fRegistered;
    bool fWoken = false;

    // Queues one event under fLock; when full, one goes into *dropped. Whether a
    // pointer message went.
    bool Push(HostEvent event, HostEvent* dropped);
};

// Says on err how many messages the queue dropped while the output did not keep up.
void report_dropped(HostInputServer& server, std::ostream& err);

}  // namespace host
