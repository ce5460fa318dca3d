/*
 * Feeds hand-made tablet packets to convertpositiontostruct and checks the decoded record, for the
 * serial forms and for the 8-byte and 7-byte USB forms. Tests go through Decode, which pads the
 * packet to the size its type calls for and decodes it into the fixture's pos. That record is kept
 * between calls, so a test can preset fields and see which ones a packet leaves alone. The jitter
 * filter keeps its history in variables outside the record, and these have to be zeroed before a
 * sequence whose result depends on them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Position.h"

namespace {

struct DecodeTest : ::testing::Test {
    // The filter's history outlives the fixture, so without this reset one test's coordinates
    // would influence the next.
    void SetUp() override { jitter::px = jitter::ppx = jitter::py = jitter::ppy = 0; }

    // A packet with room past its end, so a read beyond 8 bytes would be seen by ASan
    // only if the buffer were exactly 8: copy into an exactly sized heap block.
    // The 7-byte USB form gets a block of exactly 7.
    int Decode(std::vector<uint8> bytes, uint32 type) {
        size_t size = type == TABLET_USB_PENPARTNER ? 7 : 8;
        // Packets may be listed short: a serial one of 7 bytes gets a zero as its eighth.
        bytes.resize(size, 0);
        std::unique_ptr<uint8[]> exact(new uint8[size]);
        memcpy(exact.get(), bytes.data(), size);
        return convertpositiontostruct(exact.get(), pos, type);
    }

    tablet_position pos;
};

TEST_F(DecodeTest, RecordStartsZeroed) {
    // Declared without braces, so the zeros must come from the type itself and not from
    // value-initialisation.
    tablet_position fresh;
    EXPECT_EQ(fresh.x, 0);
    EXPECT_EQ(fresh.pressure, 0);
    EXPECT_FALSE(fresh.proximity);
    EXPECT_FALSE(fresh.tilt_x_positive);
}

TEST_F(DecodeTest, UnknownTypesAreRefusedAndOnlyTheWheelIsCleared) {
    // The packet is valid for a serial type, so only the type can be the cause of the refusal. The
    // wheel is cleared even then, while x keeps its old value.
    for (uint32 type : {0u, 6u, 0xFFFFFFFFu}) {
        pos.x = 77;
        pos.wheel = 5;
        EXPECT_EQ(Decode({0xE0, 1, 2, 8, 3, 4, 0x40}, type), -1) << "type " << type;
        EXPECT_EQ(pos.wheel, 0);
        EXPECT_EQ(pos.x, 77);
    }
}

TEST_F(DecodeTest, SerialPacketWithoutSyncIsRefused) {
    pos.x = 9;
    // 0x60 is 0xE0 without its top bit, the sync mark that a serial packet's first byte must
    // carry.
    EXPECT_EQ(Decode({0x60, 0x01, 0x02, 0x08, 0x03, 0x04, 0x40}, TABLET_UD), -1);
    EXPECT_EQ(pos.x, 9);
}

TEST_F(DecodeTest, SerialFields) {
    struct Case {
        const char* what;
        std::vector<uint8> packet;
        uint32 type;
        int32 x, y, buttons, pressure;
        bool proximity, stylus, sign;
    };
    // Coordinates come in 7-bit pieces: 0x01, 0x02 gives 1 * 128 + 2 = 130. The last row adds the
    // two top bits from byte 0: 3 * 16384 + 127 * 128 + 127 = 0xFFFF. Buttons are bits 6-3 of byte
    // 3, so 0x08 is 1 and 0x7B is 15. With the sign clear, 0x3F gives 63 * 2 + 128 = 254, yet out
    // of proximity the pressure is 0.
    const Case cases[] = {
        {"sign set",
         {0xE0, 0x01, 0x02, 0x08, 0x03, 0x04, 0x40},
         TABLET_UD,
         130,
         388,
         1,
         0,
         true,
         true,
         true},
        // Sign clear: offset 128 plus the magnitude (bits 5-0 of byte 6, bit 2 of byte 3).
        {"sign clear",
         {0xE0, 0x01, 0x02, 0x08, 0x03, 0x04, 0x3F},
         TABLET_UD,
         130,
         388,
         1,
         254,
         true,
         true,
         false},
        {"magnitude bit 0",
         {0xE0, 0x01, 0x02, 0x0C, 0x03, 0x04, 0x3F},
         TABLET_KT,
         130,
         388,
         1,
         255,
         true,
         true,
         false},
        {"out of proximity",
         {0xA0, 0x01, 0x02, 0x08, 0x03, 0x04, 0x3F},
         TABLET_PENPARTNER,
         130,
         388,
         1,
         0,
         false,
         true,
         false},
        {"top coordinate bits",
         {0xC3, 0x7F, 0x7F, 0x7B, 0x7F, 0x7F, 0x55},
         TABLET_UD,
         0xFFFF,
         0xFFFF,
         15,
         42,
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        // A fresh record for each row, so that no field can pass on a value left by the row
        // before.
        pos = tablet_position();
        ASSERT_EQ(Decode(c.packet, c.type), 0) << c.what;
        EXPECT_EQ(pos.x, c.x) << c.what;
        EXPECT_EQ(pos.y, c.y) << c.what;
        EXPECT_EQ(pos.buttons, c.buttons) << c.what;
        EXPECT_EQ(pos.pressure, c.pressure) << c.what;
        EXPECT_EQ(pos.proximity, c.proximity) << c.what;
        EXPECT_EQ(pos.stylus, c.stylus) << c.what;
        EXPECT_EQ(pos.pressure_sign, c.sign) << c.what;
    }
}

TEST_F(DecodeTest, GraphirePressureIsEightBitsWithOffset256) {
    // Bits 6-1 from byte 6, bit 0 from bit 2 of byte 3, then shifted up with the
    // new bit 0 from bit 2 of byte 0.
    ASSERT_EQ(Decode({0xE4, 0, 0, 0x04, 0, 0, 0x3F}, TABLET_GRAPHIRE), 0);
    // 0x3F gives 126, byte 3 adds 1, and shifting up with the bit from 0xE4 makes 127 * 2 + 1 =
    // 255. The sign is clear, so 256 is added. In the second packet the sign is set, and 4 stays
    // 4.
    EXPECT_EQ(pos.raw_pressure, 255);
    EXPECT_EQ(pos.pressure, 511);
    ASSERT_EQ(Decode({0xE0, 0, 0, 0x00, 0, 0, 0x41}, TABLET_GRAPHIRE), 0);
    EXPECT_EQ(pos.raw_pressure, 4);
    EXPECT_EQ(pos.pressure, 4);
}

// x of a serial packet, low 14 bits only.
std::vector<uint8> serial_x(int32 x) {
    return {0xE0, static_cast<uint8>((x >> 7) & 0x7F), static_cast<uint8>(x & 0x7F), 0, 0, 0, 0};
}

std::vector<uint8> usb_x(int32 x) {
    // The USB form sends x as a plain 16-bit value, low byte first, unlike the 7-bit pieces above.
    return {0x02, 0x90, static_cast<uint8>(x & 0xFF), static_cast<uint8>(x >> 8), 0, 0, 0, 0};
}

TEST_F(DecodeTest, JitterFilterOnBothFilteredForms) {
    // A held value repeats the previous output: 5 stays at 0, and 13 at 12. The step from 22 to 23
    // is just as small as that from 12 to 13 but passes, so the result depends on more than the
    // last value.
    const int32 in[] = {5, 10, 12, 13, 22, 23, 20};
    const int32 out[] = {0, 10, 12, 12, 22, 23, 23};
    for (uint32 type : {TABLET_GRAPHIRE, TABLET_USB}) {
        // Both types run in one test, so the second needs the history zeroed again to produce the
        // same outputs.
        SetUp();
        for (size_t i = 0; i < 7; i++) {
            auto packet = type == TABLET_USB ? usb_x(in[i]) : serial_x(in[i]);
            ASSERT_EQ(Decode(packet, type), 0);
            EXPECT_EQ(pos.x, out[i]) << "type " << type << " at value " << i;
        }
    }
}

TEST_F(DecodeTest, UnfilteredFormsLeaveTheFilterAlone) {
    // The filter would have held this 5 at 0, as the sequence above shows.
    ASSERT_EQ(Decode(serial_x(5), TABLET_PENPARTNER), 0);
    EXPECT_EQ(pos.x, 5);
    EXPECT_EQ(jitter::px, 0);
    EXPECT_EQ(jitter::ppx, 0);
}

TEST_F(DecodeTest, UsbStylusReport) {
    ASSERT_EQ(Decode({0x02, 0x90, 0x34, 0x02, 0x56, 0x01, 0x23, 0x01}, TABLET_USB), 0);
    EXPECT_TRUE(pos.proximity);
    EXPECT_TRUE(pos.stylus);
    EXPECT_FALSE(pos.puck);
    EXPECT_EQ(pos.buttons, 0);
    // Low byte first: 0x0234 is 564, 0x0156 is 342, and the pressure 0x0123 is 291.
    EXPECT_EQ(pos.x, 564);
    EXPECT_EQ(pos.y, 342);
    EXPECT_EQ(pos.pressure, 291);
}

TEST_F(DecodeTest, UsbPuckReportCarriesTheWheel) {
    ASSERT_EQ(Decode({0x02, 0xD0, 0, 0, 0, 0, 0xFF, 0}, TABLET_USB), 0);
    EXPECT_TRUE(pos.puck);
    EXPECT_FALSE(pos.stylus);
    // A puck has no tip, so its pressure is a fixed 512 and byte 6 is read as the wheel: the top
    // bit is the direction and the low seven bits the amount, so 0xFF is 127 negative.
    EXPECT_EQ(pos.pressure, 512);
    EXPECT_EQ(pos.wheel, 127);
    EXPECT_TRUE(pos.wheel_negative);
    ASSERT_EQ(Decode({0x02, 0xD0, 0, 0, 0, 0, 0x01, 0}, TABLET_USB), 0);
    EXPECT_EQ(pos.wheel, 1);
    EXPECT_FALSE(pos.wheel_negative);
}

TEST_F(DecodeTest, UsbReportWithoutPositionOnlyLeavesProximity) {
    pos.x = 40;
    pos.y = 50;
    pos.proximity = true;
    // Byte 1 lacks the 0x80 position bit, so the coordinates that follow are ignored and the old
    // ones stay.
    ASSERT_EQ(Decode({0x02, 0x00, 0x34, 0x02, 0x56, 0x01, 0, 0}, TABLET_USB), 0);
    EXPECT_FALSE(pos.proximity);
    EXPECT_EQ(pos.x, 40);
    EXPECT_EQ(pos.y, 50);

    // Position bit without proximity: everything else is still decoded.
    ASSERT_EQ(Decode({0x02, 0x85, 0x34, 0x02, 0x56, 0x01, 0x23, 0x01}, TABLET_USB), 0);
    EXPECT_FALSE(pos.proximity);
    EXPECT_EQ(pos.x, 564);
    EXPECT_EQ(pos.buttons, 5);
    EXPECT_EQ(pos.pressure, 291);
}

// The first USB tablets' 7-byte form, from what the emulated one sends.
TEST_F(DecodeTest, SevenByteUsbReports) {
    struct Case {
        const char* what;
        std::vector<uint8> report;
        int32 x, y, buttons, pressure;
    };
    // Force is a signed byte raised by 127: 0x81 is -127 and gives 0, 0x00 gives 127, 0x7F gives
    // 254. 0x80 is -128 and is held at 0 instead of going negative. The tip button is set in the
    // rows with pressure above 0; 0x40 in byte 5 adds button value 2 and 0x20 adds 4, so a pressed
    // eraser gives 4 + 1 = 5.
    const Case cases[] = {
        {"hovering a quarter in", {0x02, 0xEC, 0x04, 0xB1, 0x03, 0x00, 0x81}, 1260, 945, 0, 0},
        {"tip down at no force yet", {0x02, 0xD8, 0x09, 0xB1, 0x03, 0x00, 0x00}, 2520, 945, 1, 127},
        {"side switch held", {0x02, 0xC4, 0x0E, 0x13, 0x0B, 0x40, 0x81}, 3780, 2835, 2, 0},
        {"eraser end pressed: bit 2 and the tip, as the 8-byte form marks it",
         {0x02, 0xC4, 0x0E, 0x13, 0x0B, 0x20, 0x00},
         3780,
         2835,
         5,
         127},
        {"eraser end hovering", {0x02, 0xC4, 0x0E, 0x13, 0x0B, 0x20, 0x81}, 3780, 2835, 4, 0},
        {"full force", {0x02, 0xB0, 0x13, 0x00, 0x00, 0x00, 0x7F}, 5040, 0, 1, 254},
        {"below no touch", {0x02, 0xB0, 0x13, 0x00, 0x00, 0x00, 0x80}, 5040, 0, 0, 0},
    };
    for (const Case& c : cases) {
        pos = tablet_position();
        // Preset to values the decoder would not produce here, to tell a field it clears (puck)
        // from one it leaves alone (raw_pressure).
        pos.puck = true;
        pos.raw_pressure = 33;
        ASSERT_EQ(Decode(c.report, TABLET_USB_PENPARTNER), 0) << c.what;
        EXPECT_EQ(pos.x, c.x) << c.what;
        EXPECT_EQ(pos.y, c.y) << c.what;
        EXPECT_EQ(pos.buttons, c.buttons) << c.what;
        EXPECT_EQ(pos.pressure, c.pressure) << c.what;
        EXPECT_TRUE(pos.proximity) << c.what;  // the form has no in-range bit
        EXPECT_TRUE(pos.stylus) << c.what;
        EXPECT_FALSE(pos.puck) << c.what;
        EXPECT_EQ(pos.raw_pressure, 33) << c.what;  // the serial members stay
    }
    // Unfiltered: small steps come through, and the filter's state is left alone.
    ASSERT_EQ(Decode({0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x81}, TABLET_USB_PENPARTNER), 0);
    EXPECT_EQ(pos.x, 5);
    EXPECT_EQ(jitter::px, 0);
}

// Any other report ID is no pen report: a tablet still in its mouse mode sends
// [buttons, dx, dy, dz], whose first byte may be anything.
TEST_F(DecodeTest, SevenByteUsbReportOfAnotherIdIsRefused) {
    pos.x = 40;
    pos.buttons = 1;
    pos.wheel = 3;
    for (uint8 id : std::vector<uint8>{0x00, 0x01, 0x03, 0xFF}) {
        EXPECT_EQ(Decode({id, 0xEC, 0x04, 0xB1, 0x03, 0x40, 0x00}, TABLET_USB_PENPARTNER), -1)
            << int{id};
        EXPECT_EQ(pos.x, 40);
        EXPECT_EQ(pos.buttons, 1);
        // The wheel is cleared before the ID is checked, so even a refused report resets it, as
        // with unknown types.
        EXPECT_EQ(pos.wheel, 0);
    }
}

TEST_F(DecodeTest, InfoDecoderDoesNothing) {
    uint32 info[4] = {1, 2, 3, 4};
    tablet_info result;
    EXPECT_EQ(convertinfotostruct(info, result), 0);
}

}  // namespace
