/*
 * Turns control requests and answers into length-prefixed frames and back, without touching a
 * socket. Encoders build the payload first, because the header needs its length, and then put the
 * magic and that length in front. Decoders check the frame as a whole before reading at fixed
 * offsets, and fill a local object that is moved to the caller only when everything parsed, so a
 * failed decode leaves the caller's object as it was. The frame reader is for bytes that come in
 * pieces: it finds the frame's end from the header and reports when it is reached.
 */
#include "ControlCodec.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

namespace {

const char kRequestMagic[4] = {'Q', 'V', 'C', 'Q'};
const char kAnswerMagic[4] = {'Q', 'V', 'C', 'A'};

void PutU32(std::string* out, uint32 value) {
    for (int i = 0; i < 4; i++)
        out->push_back(static_cast<char>(value >> (8 * i)));
}

// The uint8 step keeps a signed char from being sign-extended: without it the byte 0x80 would set
// all the higher bits too.
uint32 GetU32(const char* in) {
    uint32 value = 0;
    for (int i = 0; i < 4; i++)
        value |= static_cast<uint32>(static_cast<uint8>(in[i])) << (8 * i);
    return value;
}

std::string Frame(const char magic[4], const std::string& payload) {
    std::string frame(magic, 4);
    PutU32(&frame, static_cast<uint32>(payload.size()));
    frame += payload;
    return frame;
}

std::string Answer(ControlDisposition disposition, status_t status, const std::string& body) {
    std::string payload;
    PutU32(&payload, static_cast<uint32>(disposition));
    PutU32(&payload, static_cast<uint32>(status));
    payload += body;
    return Frame(kAnswerMagic, payload);
}

// Whether frame is one whole frame of this magic, its header's length and all.
bool Framed(const std::string& frame, const char magic[4]) {
    // The size test comes first, since GetU32 reads bytes 4 to 7 without a check of its own.
    return frame.size() >= CONTROL_HEADER_SIZE && frame.compare(0, 4, magic, 4) == 0 &&
           GetU32(frame.data() + 4) == frame.size() - CONTROL_HEADER_SIZE;
}

}  // namespace

status_t EncodeControlRequest(const char* device, uint32 code, const BMessage& message,
                              std::string* frame) {
    if (device == nullptr || frame == nullptr)
        return B_BAD_VALUE;
    std::string flat;
    status_t status = message.Flatten(&flat);
    if (status != B_OK)
        return status;
    std::string payload;
    PutU32(&payload, code);
    payload.append(device, strlen(device) + 1);
    payload += flat;
    if (payload.size() > UINT32_MAX)
        return B_BAD_VALUE;
    *frame = Frame(kRequestMagic, payload);
    return B_OK;
}

status_t DecodeControlRequest(const std::string& frame, ControlRequest* request, std::string* why) {
    if (!Framed(frame, kRequestMagic) || frame.size() > CONTROL_MAX_FRAME) {
        *why = "not a control request";
        return B_BAD_DATA;
    }
    const char* payload = frame.data() + CONTROL_HEADER_SIZE;
    size_t size = frame.size() - CONTROL_HEADER_SIZE;
    // Searching from offset 4 keeps a zero byte inside the code from passing for the name's end; a
    // size of 4 or less leaves no room for a name.
    const char* nul =
        size > 4 ? static_cast<const char*>(memchr(payload + 4, '\0', size - 4)) : nullptr;
    if (nul == nullptr) {
        *why = "the request names no device";
        return B_BAD_DATA;
    }
    ControlRequest decoded;
    decoded.code = GetU32(payload);
    decoded.device.assign(payload + 4, nul);
    const char* flat = nul + 1;
    if (decoded.message.Unflatten(flat, static_cast<size_t>(payload + size - flat)) != B_OK) {
        *why = "the request's message is malformed";
        return B_BAD_DATA;
    }
    *request = std::move(decoded);
    return B_OK;
}

status_t EncodeControlAnswer(status_t status, const BMessage& message, std::string* frame) {
    std::string flat;
    if (message.Flatten(&flat) != B_OK || flat.size() + CONTROL_HEADER_SIZE + 8 > CONTROL_MAX_FRAME)
        return B_BAD_VALUE;
    *frame = Answer(ControlDisposition::Handled, status, flat);
    return B_OK;
}

std::string EncodeControlAnswer(ControlDisposition disposition, const std::string& reason) {
    return Answer(disposition, B_OK, reason);
}

status_t DecodeControlAnswer(const std::string& frame, ControlAnswer* answer) {
    // Disposition and status take 8 bytes after the 8-byte header, so 16 is the least size at
    // which the reads at 8 and 12 stay inside.
    if (frame.size() < CONTROL_HEADER_SIZE + 8 || !Framed(frame, kAnswerMagic))
        return B_BAD_DATA;
    uint32 disposition = GetU32(frame.data() + 8);
    if (disposition > static_cast<uint32>(ControlDisposition::ServerError))
        return B_BAD_DATA;
    ControlAnswer decoded;
    decoded.disposition = static_cast<ControlDisposition>(disposition);
    decoded.status = static_cast<status_t>(GetU32(frame.data() + 12));
    const char* body = frame.data() + 16;
    size_t bodySize = frame.size() - 16;
    if (decoded.disposition == ControlDisposition::Handled) {
        if (decoded.message.Unflatten(body, bodySize) != B_OK)
            return B_BAD_DATA;
    } else {
        decoded.reason.assign(body, bodySize);
    }
    *answer = std::move(decoded);
    return B_OK;
}

ControlFrameReader::State ControlFrameReader::Take(const char* data, size_t size) {
    size_t taken = std::min(size, Wanted());
    fFrame.append(data, taken);
    if (fState != State::Reading)
        return fState;
    // Both size tests are by equality, so Wanted() has to hold each append to the current goal. A
    // length of 20 raises fNeed from 8 to 28; a length of 0 leaves it at 8, and the same call ends
    // as Complete.
    if (fNeed == CONTROL_HEADER_SIZE && fFrame.size() == CONTROL_HEADER_SIZE) {
        const char* magic = fKind == Kind::Request ? kRequestMagic : kAnswerMagic;
        uint32 length = GetU32(fFrame.data() + 4);
        if (fFrame.compare(0, 4, magic, 4) != 0)
            return fState = State::NotAFrame;
        if (length > CONTROL_MAX_FRAME - CONTROL_HEADER_SIZE)
            return fState = State::TooLarge;
        fNeed += length;
    }
    if (fFrame.size() == fNeed)
        fState = State::Complete;
    return fState;
}
