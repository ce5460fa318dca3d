/*
 * Sends messages to a looper through its token rather than a pointer, so a messenger may outlive
 * the looper. Sending looks the port up anew and pushes a copy of the message.
 */
#include "Messenger.h"

#include <memory>

#include "Looper.h"
#include "MessagePort.h"

BMessenger::BMessenger(const BLooper* looper, status_t* result) {
    if (looper != nullptr)
        fToken = looper->fToken;
    if (result != nullptr)
        *result = looper != nullptr ? B_OK : B_BAD_VALUE;
}

bool BMessenger::IsValid() const {
    std::shared_ptr<platform::MessagePort> port = platform::find_port(fToken);
    // The looper may quit right after this answer, so the status from SendMessage is what counts.
    return port && !port->IsClosed();
}

status_t BMessenger::SendMessage(uint32 what) const {
    BMessage message(what);
    return SendMessage(&message);
}

status_t BMessenger::SendMessage(const BMessage* message) const {
    if (message == nullptr)
        return B_BAD_VALUE;
    // The port is kept alive for the send even if its looper quits meanwhile.
    std::shared_ptr<platform::MessagePort> port = platform::find_port(fToken);
    if (!port)
        return B_BAD_PORT_ID;
    // Waits while the queue is full, unless the caller is the port's own reader.
    return port->Push(std::make_unique<BMessage>(*message));
}
