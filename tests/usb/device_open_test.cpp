// Opening a node: the path test, verification, the location and hub rule, and the
// empty state that every failed SetTo leaves.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "USBKit.h"
#include "UsbTestSupport.h"

using usbtest::command;
using usbtest::DeviceRootTest;

namespace {

// Drives USBDevice against simulated nodes and checks what opening, failing to open, releasing and
// destroying do to its visible state. A test publishes its node first, because the constructor
// opens the path at once, and then compares the device's answers with the commands and opens that
// the node recorded. Failures are read from the return value, the exact stderr text and
// expect_empty, which holds the one empty state shared by refused paths, failed opens and Release.
// The node's count of open descriptors shows whether the kit has closed its file.
class DeviceOpen : public DeviceRootTest {};

// Uses EXPECT checks throughout, so one wrong accessor does not hide the others, and the trace
// names the step that left the state behind.
void expect_empty(USBDevice& device, const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(device.InitCheck(), B_ERROR);
    EXPECT_EQ(device.Location(), nullptr);
    EXPECT_FALSE(device.IsHub());
    EXPECT_EQ(device.CountConfigurations(), 0u);
    EXPECT_EQ(device.ConfigurationAt(0), nullptr);
    EXPECT_EQ(device.ActiveConfiguration(), nullptr);
}

TEST_F(DeviceOpen, OpensVerifiesAndReadsTheDevice) {
    sim::UsbDevice node(usbtest::tablet_device());
    ASSERT_EQ(node.Publish("/dev/bus/usb/0/1"), B_OK);

    testing::internal::CaptureStderr();
    USBDevice device("/dev/bus/usb/0/1");
    // A good open prints nothing, so text on stderr can be taken as a sign of failure in the other
    // tests.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(device.InitCheck(), B_OK);
    // The location is what follows the 12 characters of "/dev/bus/usb", with its leading slash
    // kept.
    EXPECT_STREQ(device.Location(), "/0/1");
    EXPECT_FALSE(device.IsHub());
    EXPECT_EQ(device.VendorID(), 0x1234);
    EXPECT_EQ(device.ProductID(), 0x00b1);
    EXPECT_EQ(device.USBVersion(), 0x0200);
    EXPECT_EQ(device.Version(), 0x0100);
    EXPECT_EQ(device.MaxEndpoint0PacketSize(), 64);
    EXPECT_EQ(device.Descriptor()->bLength, 18);
    EXPECT_EQ(device.CountConfigurations(), 1u);
    // Opening reads the descriptors but selects no configuration; that takes a call to
    // SetConfiguration.
    EXPECT_EQ(device.ActiveConfiguration(), nullptr);
    EXPECT_EQ(node.OpenDescriptors(), 1);
}

TEST_F(DeviceOpen, WalksTheTreeDepthFirst) {
    // Two configurations; the first with two interfaces of two and one endpoints,
    // the second with one interface of no endpoints.
    sim::UsbDeviceData data;
    data.descriptor = sim::make_device_descriptor(1, 2, 2);
    data.configurations.push_back(sim::make_configuration(
        1, {sim::make_interface(
                0, 3, 0, 0, {sim::make_endpoint(0x81, 3, 8, 1), sim::make_endpoint(0x02, 3, 8, 1)}),
            sim::make_interface(1, 3, 0, 0, {sim::make_endpoint(0x83, 2, 64, 0)})}));
    data.configurations.push_back(
        sim::make_configuration(2, {sim::make_interface(0, 8, 6, 80, {})}));
    sim::UsbDevice node(data);
    ASSERT_EQ(node.Publish("/dev/bus/usb/0/1"), B_OK);

    USBDevice device("/dev/bus/usb/0/1");
    ASSERT_EQ(device.InitCheck(), B_OK);
    // An interface's endpoints are read before the next interface, and a whole configuration
    // before the next one. That gives ten commands: version, device, two configurations, three
    // interfaces and three endpoints. Arguments left out are zero in the helper.
    std::vector<sim::UsbCommand> expected = {
        command(RAW_GET_VERSION),
        command(RAW_GET_DEVICE_DESCRIPTOR),
        command(RAW_GET_CONFIGURATION_DESCRIPTOR, 0),
        command(RAW_GET_INTERFACE_DESCRIPTOR, 0, 0),
        command(RAW_GET_ENDPOINT_DESCRIPTOR, 0, 0, 0),
        command(RAW_GET_ENDPOINT_DESCRIPTOR, 0, 0, 1),
        command(RAW_GET_INTERFACE_DESCRIPTOR, 0, 1),
        command(RAW_GET_ENDPOINT_DESCRIPTOR, 0, 1, 0),
        command(RAW_GET_CONFIGURATION_DESCRIPTOR, 1),
        command(RAW_GET_INTERFACE_DESCRIPTOR, 1, 0),
    };
    // Compared before the tree is used, so the list holds just what opening sent.
    EXPECT_EQ(node.Commands(), expected);

    const USBConfiguration* first = device.ConfigurationAt(0);
    const USBConfiguration* second = device.ConfigurationAt(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The position equal to the count gives null, which lets callers walk until null.
    EXPECT_EQ(device.ConfigurationAt(2), nullptr);
    EXPECT_EQ(first->Descriptor()->bConfigurationValue, 1);
    // Parents are compared by address: each level must point back to the very object it was
    // reached from, not to an equal copy.
    EXPECT_EQ(first->Device(), &device);
    ASSERT_EQ(first->CountInterfaces(), 2u);
    const USBInterface* interface = first->InterfaceAt(1);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->Configuration(), first);
    EXPECT_EQ(interface->Device(), &device);
    EXPECT_EQ(interface->Descriptor()->bInterfaceNumber, 1);
    ASSERT_EQ(interface->CountEndpoints(), 1u);
    const USBEndpoint* endpoint = interface->EndpointAt(0);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->Interface(), interface);
    EXPECT_EQ(endpoint->Configuration(), first);
    EXPECT_EQ(endpoint->Device(), &device);
    EXPECT_EQ(endpoint->Descriptor()->bEndpointAddress, 0x83);
    EXPECT_EQ(interface->EndpointAt(1), nullptr);
    EXPECT_EQ(first->InterfaceAt(0)->CountEndpoints(), 2u);

    const USBInterface* storage = second->InterfaceAt(0);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->Class(), 8);
    EXPECT_EQ(storage->Subclass(), 6);
    EXPECT_EQ(storage->Protocol(), 80);
    EXPECT_EQ(storage->CountEndpoints(), 0u);
    EXPECT_EQ(storage->EndpointAt(0), nullptr);
    EXPECT_EQ(storage->InterfaceString(), nullptr);
}

// Only the first 12 characters are compared with "/dev/bus/usb"; a path that fails
// never reaches open, even when a served node stands there.
TEST_F(DeviceOpen, PathPrefix) {
    sim::UsbDevice accepted(usbtest::tablet_device());
    ASSERT_EQ(accepted.Publish("/dev/bus/usbx/1"), B_OK);
    USBDevice device("/dev/bus/usbx/1");
    EXPECT_EQ(device.InitCheck(), B_OK);
    // "/dev/bus/usb" is matched without asking for a slash after it, so the thirteenth character,
    // 'x', becomes the start of the location.
    EXPECT_STREQ(device.Location(), "x/1");

    // Each path breaks the prefix in its own way: letter case, a wrong eighth character, a wrong
    // twelfth character, only 11 characters, and a missing leading slash.
    const char* refused[] = {
        "/dev/bus/USB/0/1", "/dev/bux/usb/0/1", "/dev/bus/usc/1", "/dev/bus/us", "/dev/", "",
        "dev/bus/usb/0/1"};
    // The same device is reused, so the first refusal must also clear the state left by the
    // accepted node, while later ones start from an empty device.
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        std::unique_ptr<sim::UsbDevice> node;
        // Only the four paths with a name below "/dev/" get a node. For those, a refusal cannot be
        // put down to a missing file.
        if (strncmp(path, "/dev/", 5) == 0 && strlen(path) > 5) {
            node = std::make_unique<sim::UsbDevice>(usbtest::tablet_device());
            ASSERT_EQ(node->Publish(path), B_OK);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(device.SetTo(path), B_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("USBKit: Not a usb raw device '") + path + "'\n");
        if (node) {
            EXPECT_EQ(node->CountOpens(), 0);
        }
        expect_empty(device, path);
    }
}

TEST_F(DeviceOpen, LocationAndHubRule) {
    struct Case {
        const char* path;
        const char* location;
        bool hub;
    };
    // Every hub row ends in 'b', and "/0/bc" shows that a 'b' further in does not count. A hub
    // location of four characters or more loses its last four: "/0/hub" becomes "/0".
    const Case cases[] = {
        {"/dev/bus/usb/0/1", "/0/1", false},
        {"/dev/bus/usb/0/hub", "/0", true},
        {"/dev/bus/usb/1/2/hub", "/1/2", true},
        {"/dev/bus/usb/ab/b", "/", true},  // five characters: the last four go
        {"/dev/bus/usb/0b", "/0b", true},  // shorter than four: stays whole
        {"/dev/bus/usbb", "b", true},
        {"/dev/bus/usb/0/bc", "/0/bc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        sim::UsbDevice node(usbtest::tablet_device());
        ASSERT_EQ(node.Publish(c.path), B_OK);
        USBDevice device(c.path);
        ASSERT_EQ(device.InitCheck(), B_OK);
        EXPECT_STREQ(device.Location(), c.location);
        EXPECT_EQ(device.IsHub(), c.hub);
    }
}

// Each case starts from a device that is open and configured on a good node and
// points it at a node that fails; the old node is closed and the state is empty.
TEST_F(DeviceOpen, FailedSetToLeavesTheEmptyState) {
    // The directory must exist before the stream can create the file. The file opens like any
    // other, so this case fails at the version request and not at open.
    std::filesystem::create_directories(Real("/dev/bus/usb"));
    std::ofstream(Real("/dev/bus/usb/plain")) << "not a device";

    struct Case {
        const char* name;
        std::function<void(sim::UsbDeviceData&)> fault;  // null: no served node
        const char* path;
        std::string message;
        std::vector<uint32> commands;  // what the failing node received
    };
    // The rows follow the order of opening: open, version, device descriptor. The version must be
    // equal, so older and newer are both refused, and 0x12345 shows that the value is neither
    // compared nor printed as 16 bits.
    const std::vector<Case> cases = {
        {"no node", nullptr, "/dev/bus/usb/9/9", "USBKit: Cannot open '/dev/bus/usb/9/9'\n", {}},
        {"ordinary file",
         nullptr,
         "/dev/bus/usb/plain",
         "USBKit: Device won't verify version\n",
         {}},
        {"version ioctl fails",
         [](sim::UsbDeviceData& d) { d.failIoctl = {RAW_GET_VERSION}; },
         "/dev/bus/usb/1/1",
         "USBKit: Device won't verify version\n",
         {RAW_GET_VERSION}},
        {"older driver",
         [](sim::UsbDeviceData& d) { d.version = 0x0014; },
         "/dev/bus/usb/1/1",
         "USBKit: Driver version 0x0014 != expected version 0x0015\n",
         {RAW_GET_VERSION}},
        {"newer driver",
         [](sim::UsbDeviceData& d) { d.version = 0x12345; },
         "/dev/bus/usb/1/1",
         "USBKit: Driver version 0x12345 != expected version 0x0015\n",
         {RAW_GET_VERSION}},
        {"descriptor status",
         [](sim::UsbDeviceData& d) { d.failStatus = {RAW_GET_DEVICE_DESCRIPTOR}; },
         "/dev/bus/usb/1/1",
         "USBKit: Device won't return device descriptor\n",
         {RAW_GET_VERSION, RAW_GET_DEVICE_DESCRIPTOR}},
        {"descriptor ioctl",
         [](sim::UsbDeviceData& d) { d.failIoctl = {RAW_GET_DEVICE_DESCRIPTOR}; },
         "/dev/bus/usb/1/1",
         "USBKit: Device won't return device descriptor\n",
         {RAW_GET_VERSION, RAW_GET_DEVICE_DESCRIPTOR}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UsbDevice good(usbtest::tablet_device());
        ASSERT_EQ(good.Publish("/dev/bus/usb/0/1"), B_OK);
        USBDevice device("/dev/bus/usb/0/1");
        ASSERT_EQ(device.InitCheck(), B_OK);
        // A configuration is made active first, so that the later null check proves it was cleared
        // and not merely never set.
        ASSERT_EQ(device.SetConfiguration(device.ConfigurationAt(0)), B_OK);
        ASSERT_NE(device.ActiveConfiguration(), nullptr);

        std::unique_ptr<sim::UsbDevice> bad;
        // A row without a fault has no node to publish; its path is either absent or the ordinary
        // file made above.
        if (c.fault) {
            sim::UsbDeviceData data = usbtest::tablet_device();
            c.fault(data);
            bad = std::make_unique<sim::UsbDevice>(data);
            ASSERT_EQ(bad->Publish(c.path), B_OK);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(device.SetTo(c.path), B_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // The old node is closed even though the new open failed: SetTo does not fall back to the
        // earlier device.
        EXPECT_EQ(good.OpenDescriptors(), 0);
        expect_empty(device, c.name);
        // Commands on the empty device fail at ioctl.
        EXPECT_EQ(device.ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), B_ERROR);
        // The string accessors give an empty string and not null, even with no device open.
        EXPECT_STREQ(device.ProductString(), "");
        if (bad) {
            // Collected after the two calls on the empty device, so a match also shows that
            // neither of them reached the failing node.
            std::vector<uint32> received;
            for (const sim::UsbCommand& command : bad->Commands())
                received.push_back(command.code);
            EXPECT_EQ(received, c.commands);
            EXPECT_EQ(bad->OpenDescriptors(), 0);
        }
    }
}

TEST_F(DeviceOpen, ReleaseEmptiesAndDestructionCloses) {
    sim::UsbDevice node(usbtest::tablet_device());
    // A hub path is used so that IsHub has to go back from true to false on Release.
    ASSERT_EQ(node.Publish("/dev/bus/usb/0/hub"), B_OK);
    {
        USBDevice device("/dev/bus/usb/0/hub");
        ASSERT_EQ(device.InitCheck(), B_OK);
        ASSERT_EQ(device.SetConfiguration(device.ConfigurationAt(0)), B_OK);
        EXPECT_STREQ(device.ProductString(), "Pen Pad");
        device.Release();
        expect_empty(device, "released");
        EXPECT_EQ(node.OpenDescriptors(), 0);

        // Open again on the same object, then let the destructor close it.
        ASSERT_EQ(device.SetTo("/dev/bus/usb/0/hub"), B_OK);
        EXPECT_TRUE(device.IsHub());
        EXPECT_EQ(node.OpenDescriptors(), 1);
    }
    // The inner block has ended the device's life while the node still stands to be asked.
    EXPECT_EQ(node.OpenDescriptors(), 0);
    // One open by the constructor and one by SetTo; Release and destruction add none.
    EXPECT_EQ(node.CountOpens(), 2);
}

}  // namespace
