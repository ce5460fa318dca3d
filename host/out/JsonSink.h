// Pointer messages as lines of JSON.
#pragma once

#include <Message.h>

#include <functional>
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
    // failed is called once, at the first write the stream refuses (its reader gone,
    // a full disk): nothing written after it can reach the reader either.
    explicit JsonSink(std::ostream& out, const char* what = "standard output",
                      std::function<void()> failed = {})
        : fOut(out),
          fWaiting(std::string(what) + " to take a message"),
          fFailed(std::move(failed)) {}
    void Deliver(const PenMessage& pen, const BMessage& message) override;
    // A write failed: the stream did not take every message.
    bool Failed() const { return fOut.fail(); }

private:
    std::ostream& fOut;
    std::string fWaiting;
    std::function<void()> fFailed;
    bool fSaidFailed = false;
};

}  // namespace host
