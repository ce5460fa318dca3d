// Pointer messages as lines of JSON.
#pragma once

#include <Message.h>

#include <ostream>
#include <string>

#include "base/MessageSink.h"

namespace host {

// One message as a line of JSON: "what" first, then every field in order.
std::string message_to_json(const BMessage& message);

// Each message as its line, flushed at once, so that a reader sees it as it comes.
class JsonSink : public MessageSink {
public:
    // `what` names the stream for the line a forced exit writes while it is stuck.
    explicit JsonSink(std::ostream& out, const char* what = "standard output")
        : fOut(out), fWaiting(std::string(what) + " to take a message") {}
    void Deliver(const PenMessage& pen, const BMessage& message) override;
    // A write failed: the stream did not take every message.
    bool Failed() const { return fOut.fail(); }

private:
    std::ostream& fOut;
    std::string fWaiting;
};

}  // namespace host
