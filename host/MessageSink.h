// Where the host's run loop hands each pointer message when it does not print them
// (quorvane run). The loop calls it on its own thread, never on the add-on's.
#pragma once

#include <Message.h>
#include <platform/Detection.h>

#include <string>

namespace host {

// Put into the loop's queue after a port switch, so the sink hears of it after every
// message of the tablet that went.
constexpr uint32 kTabletReplaced = 'QTrp';

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Every pointer message, in order. Must hand it off, not block.
    virtual void Deliver(const BMessage& message) = 0;
    // The device left its tablet for another port (or for none).
    virtual void TabletReplaced() = 0;
    // Every line the add-on logs, on the thread that logs it.
    virtual void LogLine(const std::string& line) { (void)line; }
    // Every report of the add-on's detection, on the thread that detects.
    virtual void Detected(const platform::DetectionReport& report) { (void)report; }
};

}  // namespace host
