// The host's input server: what stands behind every call the add-on makes to it.
#pragma once

#include <InputServerDevice.h>
#include <platform/InputServer.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/Shutdown.h"

namespace host {

// Stands behind every BInputServerDevice call of the add-on. Its queue is bounded, so
// the add-on's threads never wait for whoever consumes the messages: when it is full,
// the oldest pointer message is dropped (what a consumer that catches up gets is
// current) and counted; the host's own markers in the queue are never dropped.
class HostInputServer : public platform::InputServer, public StopWakeable {
public:
    static constexpr size_t kDefaultCapacity = 256;  // about 2.5 s of a pen in motion

    explicit HostInputServer(size_t capacity = kDefaultCapacity) : fCapacity(capacity) {}

    status_t RegisterDevices(BInputServerDevice* device, input_device_ref** devices) override;
    // Never waits; B_WOULD_BLOCK when the queue was full and a message was dropped.
    status_t EnqueueMessage(BInputServerDevice* device, BMessage* message) override;

    // The next message, or null when `until` (system_time) passed or Wake was called.
    std::unique_ptr<BMessage> Next(bigtime_t until);
    void Wake() override;
    std::vector<std::string> Registered();
    // Messages dropped since the last call.
    uint64 TakeDropped();

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    const size_t fCapacity;
    std::deque<std::unique_ptr<BMessage>> fQueue;
    uint64 fDropped = 0;
    std::vector<std::string> fRegistered;
    bool fWoken = false;
};

// Says on err how many messages the queue dropped while the output did not keep up.
void report_dropped(HostInputServer& server, std::ostream& err);

}  // namespace host
