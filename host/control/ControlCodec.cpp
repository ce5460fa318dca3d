/*
 * Builds and parses the frames of the control channel: a four-byte magic, a four-byte payload
 * length, then the payload. The encoders put whole frames together, ControlFrameReader collects
 * one from a stream, and the decoders check the framing again before they look inside. Decoders
 * fill a local value and move it out at the end, so a failure leaves the caller's request or
 * answer as it was.
 */
#include "ControlCodec.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace {

const char kRequestMagic[4] = {'Q', 'V', 'C', 'Q'};
const char kAnswerMagic[4] = {'Q', 'V', 'C', 'A'};

// Low byte first whatever the machine's own order: 0x00010203 goes out as 03 02 01 00.
void put_u32(std::string* out, uint32 value) {
    for (int i = 0; i < 4; i++)
        out->push_back(static_cast<char>(value >> (8 * i)));
}

uint32 get_u32(const char* in) {
    uint32 value = 0;
    // The step through uint8 stops sign extension where char is signed; a byte 0xFF would
    // otherwise set all the higher bits too.
    for (int i = 0; i < 4; i++)
        value |= static_cast<uint32>(static_cast<uint8>(in[i])) << (8 * i);
    return value;
}

// The length counts the payload alone: 20 bytes of payload give a length of 20 and a frame of 28.
std::string make_frame(const char magic[4], const std::string& payload) {
    std::string frame(magic, 4);
    put_u32(&frame, static_cast<uint32>(payload.size()));
    frame += payload;
    return frame;
}

// The payload is the disposition, the status, then the body: a flattened message when handled,
// otherwise the reason as plain text.
std::string make_answer(ControlDisposition disposition, status_t status, const std::string& body) {
    std::string payload;
    put_u32(&payload, static_cast<uint32>(disposition));
    put_u32(&payload, static_cast<uint32>(status));
    payload += body;
    return make_frame(kAnswerMagic, payload);
}

// Whether frame is one whole frame of this magic, its header's length and all.
bool is_framed(const std::string& frame, const char magic[4]) {
    // The size test must come first: get_u32 checks no bounds, and the subtraction would wrap on a
    // shorter frame.
    return frame.size() >= CONTROL_HEADER_SIZE && frame.compare(0, 4, magic, 4) == 0 &&
           get_u32(frame.data() + 4) == frame.size() - CONTROL_HEADER_SIZE;
}

}  // namespace

status_t encode_control_request(const char* device, uint32 code, const BMessage& message,
                                std::string* frame) {
    if (device == nullptr || frame == nullptr)
        return B_BAD_VALUE;
    std::string flat;
    status_t status = message.Flatten(&flat);
    if (status != B_OK)
        return status;
    std::string payload;
    put_u32(&payload, code);
    // The terminating NUL is sent too, as it alone marks where the name ends and the message
    // begins.
    payload.append(device, strlen(device) + 1);
    payload += flat;
    if (payload.size() > UINT32_MAX)
        return B_BAD_VALUE;
    *frame = make_frame(kRequestMagic, payload);
    return B_OK;
}

status_t decode_control_request(const std::string& frame, ControlRequest* request,
                                std::string* why) {
    if (!is_framed(frame, kRequestMagic) || frame.size() > CONTROL_MAX_FRAME) {
        *why = "not a control request";
        return B_BAD_DATA;
    }
    const char* payload = frame.data() + CONTROL_HEADER_SIZE;
    size_t size = frame.size() - CONTROL_HEADER_SIZE;
    // The search starts after the four-byte code and stays inside the payload. With the name "pen"
    // the NUL is payload byte 7 and the message starts at byte 8.
    const char* nul =
        size > 4 ? static_cast<const char*>(memchr(payload + 4, '\0', size - 4)) : nullptr;
    if (nul == nullptr) {
        *why = "the request names no device";
        return B_BAD_DATA;
    }
    ControlRequest decoded;
    decoded.code = get_u32(payload);
    decoded.device.assign(payload + 4, nul);
    const char* flat = nul + 1;
    if (decoded.message.Unflatten(flat, static_cast<size_t>(payload + size - flat)) != B_OK) {
        *why = "the request's message is malformed";
        return B_BAD_DATA;
    }
    *request = std::move(decoded);
    return B_OK;
}

status_t encode_control_answer(status_t status, const BMessage& message, std::string* frame) {
    std::string flat;
    // The 8 is the disposition and status that make_answer puts before the message.
    if (message.Flatten(&flat) != B_OK || flat.size() + CONTROL_HEADER_SIZE + 8 > CONTROL_MAX_FRAME)
        return B_BAD_VALUE;
    *frame = make_answer(ControlDisposition::kHandled, status, flat);
    return B_OK;
}

// The status is only a filler here; interpret_answer reads it for handled answers alone.
std::string encode_control_answer(ControlDisposition disposition, const std::string& reason) {
    return make_answer(disposition, B_OK, reason);
}

status_t decode_control_answer(const std::string& frame, ControlAnswer* answer) {
    // The extra 8 bytes guarantee that the disposition at offset 8 and the status at 12 can be
    // read; the body may be empty.
    if (frame.size() < CONTROL_HEADER_SIZE + 8 || !is_framed(frame, kAnswerMagic))
        return B_BAD_DATA;
    uint32 disposition = get_u32(frame.data() + 8);
    // Checked before the cast, so that no value beyond the last disposition gets into the enum.
    if (disposition > static_cast<uint32>(ControlDisposition::kServerError))
        return B_BAD_DATA;
    ControlAnswer decoded;
    decoded.disposition = static_cast<ControlDisposition>(disposition);
    decoded.status = static_cast<status_t>(get_u32(frame.data() + 12));
    const char* body = frame.data() + 16;
    size_t bodySize = frame.size() - 16;
    if (decoded.disposition == ControlDisposition::kHandled) {
        if (decoded.message.Unflatten(body, bodySize) != B_OK)
            return B_BAD_DATA;
    } else {
        decoded.reason.assign(body, bodySize);
    }
    *answer = std::move(decoded);
    return B_OK;
}

// Keeps at most Wanted() bytes of data and ignores the rest. fNeed is the frame size known so far:
// the header's, then the whole frame's once the header is in.
ControlFrameReader::State ControlFrameReader::Take(const char* data, size_t size) {
    size_t taken = std::min(size, Wanted());
    fFrame.append(data, taken);
    if (fState != State::kReading)
        return fState;
    if (fNeed == CONTROL_HEADER_SIZE && fFrame.size() == CONTROL_HEADER_SIZE) {
        const char* magic = fKind == Kind::kRequest ? kRequestMagic : kAnswerMagic;
        uint32 length = get_u32(fFrame.data() + 4);
        if (fFrame.compare(0, 4, magic, 4) != 0)
            return fState = State::kNotAFrame;
        // Refused before any of the payload is collected. Subtracting on the limit's side avoids
        // an addition that a huge length could overflow.
        if (length > CONTROL_MAX_FRAME - CONTROL_HEADER_SIZE)
            return fState = State::kTooLarge;
        fNeed += length;
    }
    // A length of 0 leaves fNeed at the header's size, so such a frame is complete as soon as its
    // header is.
    if (fFrame.size() == fNeed)
        fState = State::kComplete;
    return fState;
}
