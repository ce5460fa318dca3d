// The preferences client's end of the control channel (the wire form is in
// ControlCodec.h).
#pragma once

#include <string>

#include <Message.h>
#include <SupportDefs.h>

// What send_control returns when the exchange itself fails; a device never answers
// these. They lie outside every range the platform's status codes use.
enum : status_t {
    CONTROL_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x8000,
    CONTROL_NO_HOST = CONTROL_ERROR_BASE + 0,       // no socket, or nobody listening on it
    CONTROL_REFUSED = CONTROL_ERROR_BASE + 1,       // the host or the socket refused us
    CONTROL_BAD_EXCHANGE = CONTROL_ERROR_BASE + 2,  // a malformed request or answer
    CONTROL_TIMED_OUT = CONTROL_ERROR_BASE + 3,     // no answer in time
    CONTROL_BUSY = CONTROL_ERROR_BASE + 4,          // the host has too many connections
    CONTROL_IO_ERROR = CONTROL_ERROR_BASE + 5,      // any other socket failure
};

// Sends one request and waits up to timeoutMs for the answer. When the exchange
// completes, *error is cleared, *message is replaced by the answer and the device's
// status is returned. When it fails, one of the CONTROL_ codes is returned (or
// B_BAD_VALUE for bad arguments), *message is left alone and *error says why.
status_t send_control(const std::string& socketPath, const char* device, uint32 code,
                      BMessage* message, std::string* error, int timeoutMs = 10000);
