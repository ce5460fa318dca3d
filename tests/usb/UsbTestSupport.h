// A private device root for each test, and the simulated devices the USB tests use.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "UsbDevice.h"
#include "test_support.h"

namespace usbtest {

// $QUORVANE_DEV_ROOT points at a fresh directory for the test's lifetime.
class DeviceRootTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(fRoot.empty()); }
    // The real file behind a "/dev/..." path.
    std::string Real(const std::string& path) const { return fRoot + path; }

    platform::PrivateDir fDir{"test"};
    const std::string& fRoot = fDir.Path();
    test_support::DeviceRoot fDeviceRoot{fRoot};
};

// A pen-tablet-like device: one configuration, one HID interface with an interrupt
// IN endpoint, three strings, and the HID SET_PROTOCOL class request.
inline sim::UsbDeviceData tablet_device() {
    sim::UsbDeviceData data;
    data.descriptor = sim::make_device_descriptor(0x1234, 0x00b1, 1);
    data.descriptor.iManufacturer = 1;
    data.descriptor.iProduct = 2;
    data.descriptor.iSerialNumber = 3;
    data.configurations.push_back(sim::make_configuration(
        1, {sim::make_interface(0, 3, 1, 2, {sim::make_endpoint(0x81, 3, 8, 4)})}));
    data.strings[1] = sim::make_string("ACME");
    data.strings[2] = sim::make_string("Pen Pad");
    data.strings[3] = sim::make_string("0042");
    data.controlRules.push_back({0x21, 0x0B, {}});
    return data;
}

inline sim::UsbCommand command(uint32 code, uint32 config = 0, uint32 interface = 0,
                               uint32 endpoint = 0, uint32 index = 0) {
    sim::UsbCommand c;
    c.code = code;
    c.config = config;
    c.interface = interface;
    c.endpoint = endpoint;
    c.index = index;
    return c;
}

}  // namespace usbtest

namespace sim {
inline std::ostream& operator<<(std::ostream& out, const UsbCommand& c) {
    return out << std::hex << "{0x" << c.code << std::dec << " c" << c.config << " i"
               << c.interface << " e" << c.endpoint << " #" << c.index << "}";
}
}  // namespace sim
