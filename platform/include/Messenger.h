// A messenger aims at a looper through the process-wide table of looper ports, so it
// may outlive its target: sending to a looper that has quit fails with B_BAD_PORT_ID.
#pragma once

#include "Message.h"
#include "SupportDefs.h"

class BLooper;

class BMessenger {
public:
    BMessenger() = default;
    // result, when given, receives B_OK or B_BAD_VALUE for a null looper.
    explicit BMessenger(const BLooper* looper, status_t* result = nullptr);

    // Whether the target still takes messages.
    bool IsValid() const;

    // Queue a copy in the target looper, waiting while its queue is full (except on the
    // target's own thread, which gets B_WOULD_BLOCK). B_BAD_PORT_ID when the target is
    // gone, B_BAD_VALUE for a null message.
    status_t SendMessage(uint32 what) const;
    status_t SendMessage(const BMessage* message) const;

    bool operator==(const BMessenger& other) const { return fToken == other.fToken; }
    bool operator!=(const BMessenger& other) const { return fToken != other.fToken; }

private:
    int64 fToken = -1;
};
