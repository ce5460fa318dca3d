// The control channel's wire form: how a preferences client reaches the running
// device's Control hook through the host, as it would through the input server. Pure:
// bytes in, records out; the ends that move the bytes are ControlClient and
// ControlServer.
//
// The host listens on a Unix-domain stream socket. Each connection carries one request
// and one answer, then the host closes it. Every integer is little-endian.
//
// Request (at most 64 KiB in all, header included):
//   size   content
//   4      magic: the bytes 'Q' 'V' 'C' 'Q'
//   4      payload length N, uint32
//   N      payload:
//            4       control code, uint32
//            d + 1   device name: d bytes (none of them NUL), then a NUL
//            rest    the message, in BMessage's flat form
//
// Answer (at most 64 KiB in all):
//   4      magic: the bytes 'Q' 'V' 'C' 'A'
//   4      payload length N, uint32
//   N      payload:
//            4       disposition, uint32 (ControlDisposition)
//            4       status, int32: what the handler returned; 0 unless handled
//            rest    handled: the message as the handler left it, in flat form;
//                    anything else: a text saying why, without a NUL
#pragma once

#include <stddef.h>

#include <string>

#include <Message.h>
#include <SupportDefs.h>

// Largest request or answer, header included.
constexpr size_t CONTROL_MAX_FRAME = 64 * 1024;
constexpr size_t CONTROL_HEADER_SIZE = 8;

enum class ControlDisposition : uint32 {
    kHandled = 0,      // the handler ran; status and message are its answer
    kRefused = 1,      // the peer is neither the host's user nor root
    kMalformed = 2,    // cut short, too large, or not a valid request
    kBusy = 3,         // too many connections at once; try again
    kTimedOut = 4,     // the request did not arrive in time
    kServerError = 5,  // the host could not answer (the answer would not fit)
};

struct ControlRequest {
    uint32 code = 0;
    std::string device;
    BMessage message;
};

struct ControlAnswer {
    ControlDisposition disposition = ControlDisposition::kServerError;
    status_t status = B_OK;
    BMessage message;    // when Handled
    std::string reason;  // otherwise
};

// B_BAD_VALUE for a null device or frame.
status_t encode_control_request(const char* device, uint32 code, const BMessage& message,
                                std::string* frame);
// B_BAD_DATA unless frame is exactly one well-formed request; *why then says what is
// wrong with it, in words fit for the peer.
status_t decode_control_request(const std::string& frame, ControlRequest* request,
                                std::string* why);

// A Handled answer carrying the handler's status and message; B_BAD_VALUE when the
// message does not fit in a frame.
status_t encode_control_answer(status_t status, const BMessage& message, std::string* frame);
// Any other disposition, with the reason as its text.
std::string encode_control_answer(ControlDisposition disposition, const std::string& reason);
// B_BAD_DATA unless frame is exactly one well-formed answer.
status_t decode_control_answer(const std::string& frame, ControlAnswer* answer);

// Gathers one frame from a stream that arrives in pieces of any size. It checks the
// header as soon as the header is whole, so a peer cannot make it hold more than
// CONTROL_MAX_FRAME bytes, and it never takes a byte past the frame's end.
class ControlFrameReader {
public:
    enum class Kind { kRequest, kAnswer };
    enum class State {
        kReading,    // more bytes are wanted
        kComplete,   // Frame() is one whole frame
        kNotAFrame,  // the magic is not the kind's
        kTooLarge,   // the header announces more than CONTROL_MAX_FRAME
    };

    explicit ControlFrameReader(Kind kind) : fKind(kind) {}

    // At most how many bytes Take should be given next; 0 once the reader is done.
    size_t Wanted() const { return fState == State::kReading ? fNeed - fFrame.size() : 0; }
    // Takes up to Wanted() bytes (more are left alone) and says where the frame stands.
    State Take(const char* data, size_t size);
    State Current() const { return fState; }
    const std::string& Frame() const { return fFrame; }

private:
    Kind fKind;
    State fState = State::kReading;
    size_t fNeed = CONTROL_HEADER_SIZE;  // the frame's whole size, once the header has told
    std::string fFrame;
};
