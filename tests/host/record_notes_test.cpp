// The comments a recording carries after each packet or report: what it decodes to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SerialFamily.h"
#include "SerialTablet.h"
#include "out/RecordNotes.h"

namespace {

using Bytes = std::vector<uint8>;

std::string describe(const Bytes& bytes, tablet_type type) {
    return host::describe_report(bytes.data(), bytes.size(), type);
}

TEST(RecordNotes, TheFamilyDetectionNamedGivesTheDecoding) {
    for (const serial_family& row : kSerialFamilyTable)
        EXPECT_EQ(host::recorded_type(row.name), row.type) << row.name;
    EXPECT_EQ(host::recorded_type("USB"), TABLET_USB);
    EXPECT_EQ(host::recorded_type("USB-PenPartner"), TABLET_USB_PENPARTNER);
    EXPECT_EQ(host::recorded_type("none"), TABLET_NONE);
    EXPECT_EQ(host::recorded_type("graphire"), TABLET_NONE);  // names are exact
}

// Each family's packets, as its simulated tablet encodes them, say what the pen did:
// the values themselves, unfiltered, so a small move shows as the tablet sent it.
TEST(RecordNotes, SerialPacketsSayThePenTheyCarry) {
    for (const sim::SerialFamily* family : sim::kSerialFamilies) {
        tablet_type type = family->family->type;
        sim::PenSample first;
        first.x = 5000;
        first.y = 300;
        first.pressure = family->maxPressure;
        first.buttons = 5;
        sim::PenSample nudged = first;
        nudged.x += 1;  // within the jitter filter's reach
        nudged.pressure = 3;
        nudged.buttons = 0;
        sim::PenSample away = first;
        away.proximity = false;

        auto packet = [&](const sim::PenSample& s) {
            std::array<uint8, 7> b = sim::encode_packet(*family, s);
            return Bytes(b.begin(), b.end());
        };
        EXPECT_EQ(describe(packet(first), type),
                  "# x 5000 y 300 pressure " + std::to_string(family->maxPressure) + " buttons 5")
            << family->name;
        EXPECT_EQ(describe(packet(nudged), type), "# x 5001 y 300 pressure 3 buttons 0")
            << family->name;
        // Back by one unit: a filter would hold one of these three at the other's value.
        EXPECT_EQ(describe(packet(first), type),
                  "# x 5000 y 300 pressure " + std::to_string(family->maxPressure) + " buttons 5")
            << family->name;
        EXPECT_EQ(describe(packet(away), type), "# out of proximity") << family->name;
    }
}

TEST(RecordNotes, UsbReportsSayThePenOrThatItLeft) {
    // Report ID, then: position, puck, proximity, buttons; x, y, pressure little endian.
    EXPECT_EQ(describe({0x02, 0x91, 0x10, 0x27, 0x34, 0x12, 0x2c, 0x01}, TABLET_USB),
              "# x 10000 y 4660 pressure 300 buttons 1");
    // One unit on and back, unfiltered.
    EXPECT_EQ(describe({0x02, 0x90, 0x11, 0x27, 0x34, 0x12, 0x00, 0x00}, TABLET_USB),
              "# x 10001 y 4660 pressure 0 buttons 0");
    EXPECT_EQ(describe({0x02, 0x90, 0x10, 0x27, 0x34, 0x12, 0x00, 0x00}, TABLET_USB),
              "# x 10000 y 4660 pressure 0 buttons 0");
    EXPECT_EQ(describe({0x02, 0x80, 0x10, 0x27, 0x34, 0x12, 0x2c, 0x01}, TABLET_USB),
              "# out of proximity");
    EXPECT_EQ(describe({0x02, 0x00, 0, 0, 0, 0, 0, 0}, TABLET_USB), "# out of proximity");
}

TEST(RecordNotes, TheFirstUsbTabletsReportsSayThePen) {
    // Report ID 2, x, y, the switches (0x40 the side switch), a signed pressure.
    EXPECT_EQ(describe({0x02, 0xD8, 0x09, 0xB1, 0x03, 0x00, 0x00}, TABLET_USB_PENPARTNER),
              "# x 2520 y 945 pressure 127 buttons 1");
    EXPECT_EQ(describe({0x02, 0xC4, 0x0E, 0x13, 0x0B, 0x40, 0x81}, TABLET_USB_PENPARTNER),
              "# x 3780 y 2835 pressure 0 buttons 2");
    EXPECT_EQ(describe({0x00, 0x0A, 0x05, 0x00}, TABLET_USB_PENPARTNER), "");  // a mouse report
    EXPECT_EQ(describe({0x03, 0, 0, 0, 0, 0, 0}, TABLET_USB_PENPARTNER), "# not a position");
}

TEST(RecordNotes, WhatIsNoReportOfTheTypeGetsNoComment) {
    const Bytes serial = {0xE0, 0, 0, 0, 0, 0, 0};
    const Bytes usb = {0x02, 0x91, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(describe(serial, TABLET_NONE), "");
    EXPECT_EQ(describe(usb, TABLET_GRAPHIRE), "");  // a serial packet is 7 bytes
    EXPECT_EQ(describe(serial, TABLET_USB), "");    // a USB report is 8
    EXPECT_EQ(describe({}, TABLET_UD), "");
    // Seven bytes without the sync bit: the decoder refuses them, and says so.
    EXPECT_EQ(describe({0x60, 0, 0, 0, 0, 0, 0}, TABLET_UD), "# not a position");
}

}  // namespace
