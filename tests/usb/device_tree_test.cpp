// The descriptor tree with failed entries, strings, descriptors and configurations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "USBKit.h"
#include "UsbTestSupport.h"

using usbtest::DeviceRootTest;

namespace {

// Checks the descriptor tree that USBDevice builds on opening, and the requests made through it
// afterwards. Most tests change a copy of the marked data, hand it to Open, and then compare the
// tree with the commands recorded by the node. The marks tell a descriptor's index on the device
// from its position in the tree, which differ once an entry before it has failed. The node can be
// modified while the device is open, which shows what is asked again and what is kept.
class DeviceTree : public DeviceRootTest {
protected:
    // Two configurations of two interfaces of two endpoints each, every descriptor
    // marked with its position: bConfigurationValue 10 + c, bInterfaceNumber 20 + i,
    // bEndpointAddress 0x81 + e; each interface has one other descriptor.
    static sim::UsbDeviceData Marked() {
        sim::UsbDeviceData data;
        data.descriptor = sim::make_device_descriptor(1, 2, 2);
        for (uint8 c = 0; c < 2; c++) {
            std::vector<sim::UsbInterfaceData> interfaces;
            for (uint8 i = 0; i < 2; i++) {
                interfaces.push_back(sim::make_interface(
                    20 + i, 3, 0, 0,
                    {sim::make_endpoint(0x81, 3, 8, 1), sim::make_endpoint(0x82, 3, 8, 1)}));
                // The last two bytes carry the configuration and interface index, so a test can
                // read back which entry the kit really addressed.
                interfaces.back().others.push_back({4, 0x21, c, i});
            }
            data.configurations.push_back(sim::make_configuration(10 + c, interfaces));
        }
        return data;
    }

    void Open(const sim::UsbDeviceData& data) {
        // The node has to be published before the device is built, since the constructor opens the
        // path.
        fNode = std::make_unique<sim::UsbDevice>(data);
        ASSERT_EQ(fNode->Publish("/dev/bus/usb/0/1"), B_OK);
        fDevice = std::make_unique<USBDevice>("/dev/bus/usb/0/1");
        ASSERT_EQ(fDevice->InitCheck(), B_OK);
    }

    // Declared before fDevice and so destroyed after it: the device closes its file while its node
    // still exists.
    std::unique_ptr<sim::UsbDevice> fNode;
    std::unique_ptr<USBDevice> fDevice;
};

// A failed configuration 0: the count still says 2, position 0 holds configuration
// index 1 (the index that travels with SetConfiguration), position 1 is empty, and
// nothing below configuration 0 was asked for.
TEST_F(DeviceTree, FailedConfigurationLeavesAGap) {
    sim::UsbDeviceData data = Marked();
    data.configurations[0].fails = true;
    Open(data);

    EXPECT_EQ(fDevice->CountConfigurations(), 2u);
    const USBConfiguration* first = fDevice->ConfigurationAt(0);
    ASSERT_NE(first, nullptr);
    // 10 + 1, the mark of index 1, although it was found at position 0.
    EXPECT_EQ(first->Descriptor()->bConfigurationValue, 11);
    EXPECT_EQ(fDevice->ConfigurationAt(1), nullptr);
    for (const sim::UsbCommand& c : fNode->Commands())
        EXPECT_FALSE(c.code == RAW_GET_INTERFACE_DESCRIPTOR && c.config == 0) << c;

    ASSERT_EQ(fDevice->SetConfiguration(first), B_OK);
    // The node reports the index 1, which is neither the position 0 nor the configuration value
    // 11.
    EXPECT_EQ(fNode->ActiveConfiguration(), 1);
    EXPECT_EQ(fDevice->ActiveConfiguration(), first);
}

TEST_F(DeviceTree, FailedInterfaceLeavesAGap) {
    sim::UsbDeviceData data = Marked();
    data.configurations[0].interfaces[0].fails = true;
    Open(data);

    const USBConfiguration* configuration = fDevice->ConfigurationAt(0);
    ASSERT_NE(configuration, nullptr);
    // The count comes from what the descriptor claims and not from what was read, so a caller has
    // to expect null below it.
    EXPECT_EQ(configuration->CountInterfaces(), 2u);
    const USBInterface* first = configuration->InterfaceAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Descriptor()->bInterfaceNumber, 21);
    EXPECT_EQ(configuration->InterfaceAt(1), nullptr);
    // An interface that could not be read has no known endpoints, so none may be requested for it.
    for (const sim::UsbCommand& c : fNode->Commands()) {
        EXPECT_FALSE(c.code == RAW_GET_ENDPOINT_DESCRIPTOR && c.config == 0 && c.interface == 0)
            << c;
    }

    // The interface keeps its own index 1: its other descriptor is that of index 1.
    uint8 buffer[4] = {};
    ASSERT_EQ(first->OtherDescriptorAt(0, reinterpret_cast<usb_descriptor*>(buffer), 4), B_OK);
    EXPECT_EQ(buffer[2], 0);  // configuration 0
    EXPECT_EQ(buffer[3], 1);  // interface 1
    // The other configuration is whole.
    EXPECT_NE(fDevice->ConfigurationAt(1)->InterfaceAt(1), nullptr);
}

TEST_F(DeviceTree, FailedEndpointLeavesAGap) {
    sim::UsbDeviceData data = Marked();
    data.configurations[0].interfaces[0].endpoints[0].fails = true;
    Open(data);

    const USBInterface* interface = fDevice->ConfigurationAt(0)->InterfaceAt(0);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->CountEndpoints(), 2u);
    const USBEndpoint* first = interface->EndpointAt(0);
    ASSERT_NE(first, nullptr);
    // 0x82 is the mark of endpoint index 1, moved up to position 0 by the failure before it.
    EXPECT_EQ(first->Descriptor()->bEndpointAddress, 0x82);
    EXPECT_EQ(interface->EndpointAt(1), nullptr);

    // Its transfers address endpoint index 1, where reports for 0x82 arrive.
    fNode->QueueReport(0x82, {1, 2, 3});
    uint8 report[8];
    // The result is the number of bytes that arrived, 3, not the 8 that the buffer holds.
    EXPECT_EQ(first->InterruptTransfer(report, sizeof(report)), 3);
    ASSERT_FALSE(fNode->Commands().empty());
    EXPECT_EQ(fNode->Commands().back(), usbtest::command(RAW_INTERRUPT_TRANSFER, 0, 0, 1));
}

// The strings as the device answers them, and what the kit makes of each.
TEST_F(DeviceTree, StringAnswers) {
    // Kept apart from an empty string: {3, 3, 'x'} decodes to "", while an unusable answer gives
    // null.
    const std::optional<std::string> unusable;  // DecodeStringDescriptor gives null
    struct Case {
        const char* name;
        sim::UsbStringData answer;
        std::optional<std::string> decoded;
    };
    // Sets the answered count apart from the bytes, so that the two can disagree.
    auto answer = [](sim::Bytes bytes, int64 count) {
        sim::UsbStringData s;
        s.bytes = std::move(bytes);
        s.count = count;
        return s;
    };
    // An answer is usable when its count equals bLength and is more than 2. "Hello" takes 2 + 2 *
    // 5 = 12 bytes. Characters keep their low byte, so U+0141 gives 0x41, 'A'. A count of 7 leaves
    // 5 bytes, two whole characters. The longest is 2 + 2 * 126 = 254, the largest even bLength.
    // The count 300 is paired with 44 because 300 - 256 = 44: a comparison cut to one byte would
    // wrongly accept it.
    const std::vector<Case> cases = {
        {"twelve of twelve", sim::make_string("Hello"), "Hello"},
        {"high byte dropped", sim::make_string(u"\u0141b\u2163"), "Abc"},
        {"three of three", answer({3, 3, 'x'}, 3), ""},
        {"odd count loses its last byte", answer({7, 3, 'a', 0, 'b', 0, 'c'}, 7), "ab"},
        {"longest", sim::make_string(std::string(126, 'z')), std::string(126, 'z')},
        {"count of two", answer({2, 3}, 2), unusable},
        {"count below bLength", answer(sim::make_string("Hello").bytes, 11), unusable},
        {"count above bLength", answer(sim::make_string("Hello").bytes, 13), unusable},
        {"count beyond the buffer", answer({44, 3, 'a', 0}, 300), unusable},
        {"nothing written", answer({}, 0), unusable},
        {"bLength 0", answer({0, 3, 'a', 0}, 4), unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UsbDeviceData data = usbtest::tablet_device();
        // Index 2 is the tablet's iProduct, so the direct decode and ProductString below read the
        // same answer.
        data.strings[2] = c.answer;
        sim::UsbDevice node(data);
        ASSERT_EQ(node.Publish("/dev/bus/usb/0/1"), B_OK);
        USBDevice device("/dev/bus/usb/0/1");
        ASSERT_EQ(device.InitCheck(), B_OK);

        char* decoded = device.DecodeStringDescriptor(2);
        if (!c.decoded) {
            EXPECT_EQ(decoded, nullptr);
            // ProductString turns null into "", so only DecodeStringDescriptor can tell an
            // unreadable string from an empty one.
            EXPECT_STREQ(device.ProductString(), "");
        } else {
            ASSERT_NE(decoded, nullptr);
            EXPECT_EQ(std::string(decoded), *c.decoded);
            EXPECT_EQ(std::string(device.ProductString()), *c.decoded);
        }
        // The caller owns the decoded string, and it is an array; deleting null does nothing.
        delete[] decoded;
    }
}

TEST_F(DeviceTree, StringAccessorsAskEveryTime) {
    sim::UsbDeviceData data = usbtest::tablet_device();
    // Index 0 means that the device has no such string. The text stored at 0 would show up if the
    // kit asked all the same.
    data.descriptor.iSerialNumber = 0;
    data.strings[0] = sim::make_string("must not be asked");
    Open(data);
    // Drops the commands sent by opening, so the counts below start from zero.
    fNode->ClearCommands();

    EXPECT_STREQ(fDevice->SerialNumberString(), "");
    EXPECT_EQ(fNode->CountCommands(RAW_GET_STRING_DESCRIPTOR), 0);

    EXPECT_STREQ(fDevice->ManufacturerString(), "ACME");
    EXPECT_STREQ(fDevice->ProductString(), "Pen Pad");
    fNode->Modify([](sim::UsbDeviceData& d) { d.strings[2] = sim::make_string("Pen Pad 2"); });
    EXPECT_STREQ(fDevice->ProductString(), "Pen Pad 2");
    std::vector<sim::UsbCommand> asked = fNode->Commands();
    // One request for the manufacturer and two for the product: nothing is cached, which is why
    // the changed name was seen.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], usbtest::command(RAW_GET_STRING_DESCRIPTOR, 0, 0, 0, 1));
    EXPECT_EQ(asked[1], usbtest::command(RAW_GET_STRING_DESCRIPTOR, 0, 0, 0, 2));
    EXPECT_EQ(asked[2], usbtest::command(RAW_GET_STRING_DESCRIPTOR, 0, 0, 0, 2));

    // An unreadable string comes back empty, and the request still went out.
    fNode->Modify([](sim::UsbDeviceData& d) { d.failStatus = {RAW_GET_STRING_DESCRIPTOR}; });
    EXPECT_STREQ(fDevice->ProductString(), "");
    EXPECT_EQ(fNode->CountCommands(RAW_GET_STRING_DESCRIPTOR), 4);
}

TEST_F(DeviceTree, GetStringDescriptorGivesTheCount) {
    Open(usbtest::tablet_device());
    alignas(usb_string_descriptor) uint8 buffer[32] = {};
    auto* descriptor = reinterpret_cast<usb_string_descriptor*>(buffer);
    // Two header bytes and four characters of two bytes each make 10.
    EXPECT_EQ(fDevice->GetStringDescriptor(1, descriptor, sizeof(buffer)), 10u);  // "ACME"
    EXPECT_EQ(descriptor->bLength, 10);
    EXPECT_EQ(descriptor->bString[0], 'A');
    EXPECT_EQ(fDevice->GetStringDescriptor(9, descriptor, sizeof(buffer)), 0u);  // none

    // The bytes stay in place and only the count changes, so the result must follow the count.
    fNode->Modify([](sim::UsbDeviceData& d) { d.strings[1].count = 0; });
    EXPECT_EQ(fDevice->GetStringDescriptor(1, descriptor, sizeof(buffer)), 0u);
}

TEST_F(DeviceTree, GetDescriptorAndOtherDescriptors) {
    Open(Marked());
    uint8 device[18] = {};
    EXPECT_EQ(fDevice->GetDescriptor(1, 0, 0, device, sizeof(device)), 18u);
    EXPECT_EQ(device[0], 18);
    EXPECT_EQ(device[17], 2);  // bNumConfigurations

    // A configuration comes with everything below it, as far as the buffer holds.
    uint16 total = fDevice->ConfigurationAt(1)->Descriptor()->wTotalLength;
    // Ten bytes more than needed, so that a result equal to total cannot be just the buffer's size
    // handed back.
    std::vector<uint8> all(total + 10);
    EXPECT_EQ(fDevice->GetDescriptor(2, 1, 0, all.data(), static_cast<uint32>(all.size())), total);
    EXPECT_EQ(all[5], 11);  // bConfigurationValue
    uint8 cut[9];
    // Nine bytes hold the configuration descriptor alone; a short buffer gives a cut answer and
    // not an error.
    EXPECT_EQ(fDevice->GetDescriptor(2, 1, 0x0409, cut, sizeof(cut)), 9u);
    EXPECT_EQ(fDevice->GetDescriptor(2, 7, 0, all.data(), static_cast<uint32>(all.size())), 0u);

    uint8 other[4] = {};
    const USBInterface* interface = fDevice->ConfigurationAt(1)->InterfaceAt(0);
    EXPECT_EQ(interface->OtherDescriptorAt(0, reinterpret_cast<usb_descriptor*>(other), 4), B_OK);
    EXPECT_EQ(other[1], 0x21);
    EXPECT_EQ(other[2], 1);
    // Marked gives each interface a single other descriptor, so index 1 is already past the end.
    EXPECT_EQ(interface->OtherDescriptorAt(1, reinterpret_cast<usb_descriptor*>(other), 4),
              B_ERROR);
    EXPECT_EQ(fDevice->GetOtherDescr(1, 1, 0, reinterpret_cast<usb_descriptor*>(other), 4), B_OK);
    // The first read left 0 in this byte, so the 1 shows that interface 1 was addressed.
    EXPECT_EQ(other[3], 1);
    EXPECT_EQ(fNode->Commands().back(), usbtest::command(RAW_GET_OTHER_DESCRIPTOR, 1, 1, 0, 0));
}

TEST_F(DeviceTree, SetConfiguration) {
    sim::UsbDeviceData data = Marked();
    // Can be set before Open because opening sends no RAW_SET_CONFIGURATION.
    data.failStatus = {RAW_SET_CONFIGURATION};
    Open(data);
    const USBConfiguration* first = fDevice->ConfigurationAt(0);
    const USBConfiguration* second = fDevice->ConfigurationAt(1);

    EXPECT_EQ(fDevice->SetConfiguration(first), B_ERROR);
    EXPECT_EQ(fDevice->ActiveConfiguration(), nullptr);

    fNode->Modify([](sim::UsbDeviceData& d) { d.failStatus.clear(); });
    EXPECT_EQ(fDevice->SetConfiguration(second), B_OK);
    EXPECT_EQ(fDevice->ActiveConfiguration(), second);
    EXPECT_EQ(fNode->ActiveConfiguration(), 1);

    fNode->Modify([](sim::UsbDeviceData& d) { d.failIoctl = {RAW_SET_CONFIGURATION}; });
    EXPECT_EQ(fDevice->SetConfiguration(first), B_ERROR);
    // A failed change keeps the earlier choice: the active configuration moves only after the
    // device has accepted the new one.
    EXPECT_EQ(fDevice->ActiveConfiguration(), second);

    fNode->ClearCommands();
    EXPECT_EQ(fDevice->SetConfiguration(nullptr), B_ERROR);
    // Null is refused before any command goes out, so it cannot be used to unconfigure the device.
    EXPECT_TRUE(fNode->Commands().empty());
    EXPECT_EQ(fDevice->ActiveConfiguration(), second);

    fDevice->Release();
    EXPECT_EQ(fDevice->ActiveConfiguration(), nullptr);
}

}  // namespace
