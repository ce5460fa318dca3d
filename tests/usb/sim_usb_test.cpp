// The simulated devices as nodes under the device root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "USBKit.h"
#include "UsbTestSupport.h"

using usbtest::DeviceRootTest;

namespace {

// Checks a simulated device from both sides: as an entry in the file system, and as a node opened
// through USBDevice by its "/dev/bus/usb/..." path. Publish makes the entry, Remove takes it away,
// and Real() gives the place on disk where such a path lands under the private root. What a
// USBDevice or Publish returns is compared with the opens and commands the node itself counted.
// Where an open must fail, stderr is captured too, because the message is part of the expected
// result.
class SimNode : public DeviceRootTest {};

// False whenever stat fails, a missing parent directory included, so it can be asked before the
// bus directory exists.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(SimNode, AppearsAndDisappearsAsADirectoryEntry) {
    sim::UsbDevice node(usbtest::tablet_device());
    EXPECT_FALSE(exists(Real("/dev/bus/usb/3/7")));
    ASSERT_EQ(node.Publish("/dev/bus/usb/3/7"), B_OK);
    EXPECT_TRUE(std::filesystem::is_regular_file(Real("/dev/bus/usb/3/7")));
    // The path as it was published, without the private root in front.
    EXPECT_EQ(node.Path(), "/dev/bus/usb/3/7");
    // Nothing else is left in the tree.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Real("/dev/bus/usb/3")),
                            std::filesystem::directory_iterator()),
              1);

    node.Remove();
    EXPECT_FALSE(node.IsPublished());
    EXPECT_FALSE(exists(Real("/dev/bus/usb/3/7")));
    EXPECT_TRUE(exists(Real("/dev/bus/usb/3")));  // the bus stays
    testing::internal::CaptureStderr();
    USBDevice device("/dev/bus/usb/3/7");
    EXPECT_EQ(device.InitCheck(), B_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "USBKit: Cannot open '/dev/bus/usb/3/7'\n");
}

TEST_F(SimNode, PluggedAgainServesOnlyNewDescriptors) {
    sim::UsbDevice node(usbtest::tablet_device());
    ASSERT_EQ(node.Publish("/dev/bus/usb/0/1"), B_OK);
    USBDevice before("/dev/bus/usb/0/1");
    ASSERT_EQ(before.InitCheck(), B_OK);
    node.Remove();
    ASSERT_EQ(node.Publish("/dev/bus/usb/0/1"), B_OK);

    // The old descriptor stays dead although the same device is back at the same path; only a
    // fresh open reaches it.
    EXPECT_EQ(before.ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), B_ERROR);
    USBDevice after("/dev/bus/usb/0/1");
    ASSERT_EQ(after.InitCheck(), B_OK);
    EXPECT_EQ(after.ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), 0);
}

// A node nobody may write is refused, as udev's node is before it grants access.
TEST_F(SimNode, ANodeWithoutWriteAccessIsRefused) {
    sim::UsbDevice node(usbtest::tablet_device());
    ASSERT_EQ(node.Publish("/dev/bus/usb/0/1", 0444), B_OK);
    testing::internal::CaptureStderr();
    USBDevice refused("/dev/bus/usb/0/1");
    EXPECT_EQ(refused.InitCheck(), B_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "USBKit: Cannot open '/dev/bus/usb/0/1'\n");
    ASSERT_EQ(node.SetNodeMode(0660), B_OK);
    USBDevice granted("/dev/bus/usb/0/1");
    EXPECT_EQ(granted.InitCheck(), B_OK);
    // Two opens were tried but one is counted: the refused one never reached the device.
    EXPECT_EQ(node.CountOpens(), 1);
}

// An idle tablet gets a hundred commands a second: the record keeps the newest, the
// counts stay whole.
TEST_F(SimNode, TheCommandRecordIsBounded) {
    sim::UsbDevice node(usbtest::tablet_device());
    ASSERT_EQ(node.Publish("/dev/bus/usb/0/1"), B_OK);
    USBDevice device("/dev/bus/usb/0/1");
    ASSERT_EQ(device.InitCheck(), B_OK);
    // A hundred more than the record holds, so the oldest hundred must drop out.
    const int requests = static_cast<int>(sim::UsbDevice::kMaxRecorded) + 100;
    for (int i = 0; i < requests; i++)
        device.ControlTransfer(0x21, 0x0B, static_cast<uint16>(i), 0, 0, nullptr);
    EXPECT_EQ(node.CountCommands(RAW_CONTROL_TRANSFER), requests);
    // This command came before the loop and has long left the record, yet it is still counted.
    EXPECT_EQ(node.CountCommands(RAW_GET_VERSION), 1);
    EXPECT_EQ(node.Commands().size(), sim::UsbDevice::kMaxRecorded);
    EXPECT_EQ(node.Commands().back(), usbtest::command(RAW_CONTROL_TRANSFER));
    std::vector<sim::UsbControlRequest> control = node.ControlRequests();
    ASSERT_EQ(control.size(), sim::UsbDevice::kMaxRecorded);
    // Each request carries its index as its value, so with the first 100 gone the oldest one kept
    // has value 100.
    EXPECT_EQ(control.front().value, requests - sim::UsbDevice::kMaxRecorded);
    EXPECT_EQ(control.back().value, requests - 1);
    node.ClearCommands();
    EXPECT_EQ(node.CountCommands(RAW_CONTROL_TRANSFER), 0);
}

TEST_F(SimNode, RefusesToPublishOutsideAPrivateRoot) {
    sim::UsbDevice node(usbtest::tablet_device());
    EXPECT_EQ(node.Publish("/tmp/not-under-dev"), B_NOT_ALLOWED);
    // With no private root set, even a path under /dev is refused.
    unsetenv("QUORVANE_DEV_ROOT");
    EXPECT_EQ(node.Publish("/dev/bus/usb/0/1"), B_NOT_ALLOWED);
    EXPECT_FALSE(node.IsPublished());
}

TEST_F(SimNode, TakenPathIsRefused) {
    sim::UsbDevice first(usbtest::tablet_device());
    sim::UsbDevice second(usbtest::tablet_device());
    ASSERT_EQ(first.Publish("/dev/bus/usb/0/1"), B_OK);
    EXPECT_EQ(second.Publish("/dev/bus/usb/0/1"), B_NAME_IN_USE);
    // The second path is free: the refusal is because this device is already published elsewhere.
    EXPECT_EQ(first.Publish("/dev/bus/usb/0/2"), B_BUSY);
    // The node still belongs to the first device.
    USBDevice device("/dev/bus/usb/0/1");
    ASSERT_EQ(device.InitCheck(), B_OK);
    EXPECT_EQ(first.CountOpens(), 1);
    EXPECT_EQ(second.CountOpens(), 0);
}

}  // namespace
