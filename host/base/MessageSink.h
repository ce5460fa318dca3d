// An output of a run: the JSON lines, the SVG strokes, the virtual tablet and so on.
// A run hands every sink it is given, in order, everything it hears (the pointer
// messages, the detection's reports, the log lines, a port switch) on its loop's
// thread, never on the add-on's, in the order it happened; a new output is one more
// sink.
#pragma once

#include <Message.h>
#include <platform/Detection.h>

#include <string>
#include <vector>

#include "PenMessage.h"

namespace host {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // The device has started and its messages are about to come. False ends the run
    // at once; the sink says why itself.
    virtual bool Started() { return true; }
    // Every pointer message, in order: `pen` is what `message` says of the pen, read
    // once at the loop; the message itself is there for an output that shows it whole.
    // Hand it off rather than wait: the loop and, past its queue, the add-on wait with it.
    virtual void Deliver(const PenMessage& pen, const BMessage& message) {
        (void)pen;
        (void)message;
    }
    // The device left its tablet for another port (or for none): after the old
    // tablet's last message, before the new detection's reports.
    virtual void TabletReplaced() {}
    // The tablet says a tool came into proximity (with the tool it is) or left, before
    // the messages of the report that said so.
    virtual void Proximity(const platform::ProximityReport& report) { (void)report; }
    // Every line the add-on logs, from before Started on.
    virtual void LogLine(const std::string& line) { (void)line; }
    // Every report of the add-on's detection, from before Started on.
    virtual void Detected(const platform::DetectionReport& report) { (void)report; }
};

// Not owned: each outlives the run it is given to.
using MessageSinks = std::vector<MessageSink*>;

// Hands one message to a sink as the loop does, read as it is handed.
inline void deliver(MessageSink& sink, const BMessage& message) {
    sink.Deliver(pen_message(message), message);
}

}  // namespace host
