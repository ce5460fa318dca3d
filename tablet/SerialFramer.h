// Cuts a serial tablet's byte stream into its 7-byte packets. Pure: bytes in, whole
// packets out, one byte at a time, so a reader can stop at a packet's last byte and
// leave the next one on the line. The serial reader and the recorder both frame with
// it.
//
// A packet starts at the one byte with bit 7 set (the sync bit; Position.cpp has the
// rest of the packet). Bytes before a sync byte are noise or the tail of a cut packet,
// and go. A sync byte inside a packet means that packet was cut short: what it had
// goes, and the new packet begins there, so no packet is made of two packets' bytes.
#pragma once

#include <SupportDefs.h>

#include <stddef.h>

constexpr uint8 SERIAL_SYNC_BIT = 0x80;

constexpr bool is_serial_sync(uint8 byte) {
    return (byte & SERIAL_SYNC_BIT) != 0;
}

class SerialFramer {
public:
    static constexpr size_t kPacketSize = 7;

    // What a byte was to the stream.
    enum class Byte {
        kNoise,     // outside any packet: dropped
        kStart,     // a sync byte: a packet begins (and a cut one, if any, is dropped)
        kMore,      // inside a packet
        kComplete,  // a packet's last byte: Packet() holds it until the next Push
    };

    Byte Push(uint8 byte) {
        if (is_serial_sync(byte)) {
            fPacket[0] = byte;
            fHave = 1;
            return Byte::kStart;
        }
        if (fHave == 0)
            return Byte::kNoise;
        fPacket[fHave++] = byte;
        if (fHave < kPacketSize)
            return Byte::kMore;
        fHave = 0;
        return Byte::kComplete;
    }

    // The packet the last kComplete finished.
    const uint8* Packet() const { return fPacket; }

private:
    uint8 fPacket[kPacketSize] = {};
    size_t fHave = 0;  // bytes of the packet begun so far; 0 between packets
};
