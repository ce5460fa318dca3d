#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialFramer.h"

namespace {

using Bytes = std::vector<uint8>;

struct FrameCase {
    const char* name;
    Bytes stream;
    // What each byte was: '.' noise, 's' a packet's start, 'm' more of it, 'c' its end.
    const char* roles;
    std::vector<Bytes> packets;  // the whole packets, in order
};

const Bytes kFirst = {0xE1, 0x02, 0x03, 0x0C, 0x05, 0x06, 0x47};
const Bytes kSecond = {0xA0, 0x7F, 0x7F, 0x00, 0x00, 0x01, 0x3F};

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const FrameCase kCases[] = {
    {"one packet", kFirst, "smmmmmc", {kFirst}},
    {"back to back", join({kFirst, kSecond}), "smmmmmcsmmmmmc", {kFirst, kSecond}},
    // An identification reply, then the stream: text never has the sync bit.
    {"text before the stream",
     join({{'~', '#', 'E', 'T', '\r'}, kFirst}),
     ".....smmmmmc",
     {kFirst}},
    // The tail of a packet whose start was missed.
    {"tail of a missed packet", join({{0x05, 0x06, 0x47}, kSecond}), "...smmmmmc", {kSecond}},
    // Cut after four bytes: they go, and the packet that cut it is whole.
    {"cut packet", join({{0xE1, 0x02, 0x03, 0x0C}, kSecond}), "smmmsmmmmmc", {kSecond}},
    // Cut one byte short: the seventh is the next packet's sync byte.
    {"cut one byte short",
     join({{0xE1, 0x02, 0x03, 0x0C, 0x05, 0x06}, kSecond}),
     "smmmmmsmmmmmc",
     {kSecond}},
    // Bytes between packets are noise, not a packet's start.
    {"noise between packets",
     join({kFirst, {0x00, 0x7F}, kSecond}),
     "smmmmmc..smmmmmc",
     {kFirst, kSecond}},
    {"unfinished", {0xE1, 0x02, 0x03}, "smm", {}},
};

TEST(SerialFramer, CutsTheStreamIntoWholePackets) {
    for (const FrameCase& c : kCases) {
        SerialFramer framer;
        std::string roles;
        std::vector<Bytes> packets;
        for (uint8 byte : c.stream) {
            switch (framer.Push(byte)) {
                case SerialFramer::Byte::kNoise:
                    roles += '.';
                    break;
                case SerialFramer::Byte::kStart:
                    roles += 's';
                    break;
                case SerialFramer::Byte::kMore:
                    roles += 'm';
                    break;
                case SerialFramer::Byte::kComplete:
                    roles += 'c';
                    packets.emplace_back(framer.Packet(),
                                         framer.Packet() + SerialFramer::kPacketSize);
                    break;
            }
        }
        EXPECT_EQ(roles, c.roles) << c.name;
        EXPECT_EQ(packets, c.packets) << c.name;
    }
}

}  // namespace
