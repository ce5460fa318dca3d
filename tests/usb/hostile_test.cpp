// A device whose descriptors lie: every count 255, random failures, strings of
// every length with any count, bytes that contradict each other. Walking it and
// using everything in it must stay inside every buffer; the sanitizer build is the
// judge of that, the checks here only of what the kit promises.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "USBKit.h"
#include "UsbTestSupport.h"

using usbtest::DeviceRootTest;

namespace {

using Random = std::mt19937;

// Builds devices from seeded random data and walks each one through the whole public interface of
// the kit. For every seed the test publishes what hostile_device made, opens it, and gives it to
// exercise if the open succeeded. One generator runs through both steps, so a seed fixes the
// device and also the buffer sizes and requests used on it. Adding, removing or moving a draw
// changes everything that follows it for that seed.
sim::Bytes random_bytes(Random& random, size_t length) {
    sim::Bytes bytes(length);
    for (uint8& b : bytes)
        b = static_cast<uint8>(random());
    return bytes;
}

// Fills a whole descriptor by copying raw bytes over it, so T must be a plain record without
// pointers or constructors that matter.
template <typename T>
T random_record(Random& random) {
    T record;
    sim::Bytes bytes = random_bytes(random, sizeof(T));
    memcpy(&record, bytes.data(), sizeof(T));
    return record;
}

// True about once in n draws; n must not be 0.
bool one_in(Random& random, unsigned n) {
    return random() % n == 0;
}

sim::UsbDeviceData hostile_device(Random& random) {
    sim::UsbDeviceData data;
    data.descriptor = random_record<usb_device_descriptor>(random);
    // The device claims 255 configurations but holds at most three, so nearly every position it
    // announces has nothing behind it. Interfaces and endpoints below are set up the same way.
    data.descriptor.bNumConfigurations = 255;
    for (int c = 0, n = random() % 4; c < n; c++) {
        sim::UsbConfigurationData configuration;
        configuration.descriptor = random_record<usb_configuration_descriptor>(random);
        configuration.descriptor.bNumInterfaces = 255;
        configuration.fails = one_in(random, 4);
        for (int i = 0, m = random() % 4; i < m; i++) {
            sim::UsbInterfaceData interface;
            interface.descriptor = random_record<usb_interface_descriptor>(random);
            interface.descriptor.bNumEndpoints = 255;
            interface.fails = one_in(random, 4);
            for (int e = 0, k = random() % 4; e < k; e++) {
                sim::UsbEndpointData endpoint;
                endpoint.descriptor = random_record<usb_endpoint_descriptor>(random);
                endpoint.fails = one_in(random, 4);
                interface.endpoints.push_back(endpoint);
            }
            for (int o = 0, k = static_cast<int>(random() % 3); o < k; o++)
                interface.others.push_back(random_bytes(random, random() % 300));
            configuration.interfaces.push_back(interface);
        }
        data.configurations.push_back(configuration);
    }
    // Strings of every length up to past the largest, whose first byte and answered
    // count agree or not.
    for (uint32 index = 1; index < 256; index++) {
        sim::UsbStringData string;
        string.bytes = random_bytes(random, index + random() % 60);
        switch (random() % 4) {
            case 0:
                string.count = -1;  // the bytes written
                break;
            case 1:
                string.count = string.bytes[0];
                break;
            case 2:
                // The first byte is cut to 8 bits while the count is not: 300 bytes give a bLength
                // of 44 and a count of 300.
                string.bytes[0] = static_cast<uint8>(string.bytes.size());
                string.count = static_cast<int64>(string.bytes.size());
                break;
            default:
                // Up to 99999, with no relation to the bytes, so it can go far beyond any buffer.
                string.count = static_cast<int64>(random() % 100000);
                break;
        }
        data.strings[index] = string;
    }
    // 600 bytes are more than exercise ever offers, since its buffers stop at 299.
    data.descriptors[0x0700] = random_bytes(random, 600);
    // These two request pairs are the ones exercise sends. The first can answer with up to 1999
    // bytes to a buffer of at most 299.
    data.controlRules.push_back({0xA1, 0x01, random_bytes(random, random() % 2000)});
    data.controlRules.push_back({0x21, 0x09, {}});
    // The version and device descriptor requests are left out, because a failure there would
    // refuse the device before its tree is read.
    const uint32 commands[] = {RAW_GET_CONFIGURATION_DESCRIPTOR,
                               RAW_GET_INTERFACE_DESCRIPTOR,
                               RAW_GET_ENDPOINT_DESCRIPTOR,
                               RAW_GET_STRING_DESCRIPTOR,
                               RAW_GET_OTHER_DESCRIPTOR,
                               RAW_GET_DESCRIPTOR,
                               RAW_SET_CONFIGURATION,
                               RAW_CONTROL_TRANSFER,
                               RAW_INTERRUPT_TRANSFER,
                               RAW_BULK_TRANSFER};
    for (uint32 command : commands) {
        if (one_in(random, 12))
            data.failStatus.insert(command);
        if (one_in(random, 12))
            data.failIoctl.insert(command);
    }
    // From 0 to 79, which falls on both sides of the transfer buffers of 0 to 63 bytes.
    data.maxTransferLength = static_cast<uint32>(random() % 80);
    data.transferTimeout = 0;  // an IN endpoint without a report answers at once
    return data;
}

// Uses every part of the tree with buffers of exactly the size it passes, so any
// byte written past one is caught.
void exercise(USBDevice& device, sim::UsbDevice& node, Random& random) {
    // The count comes from a one-byte field, so 255 is its ceiling.
    ASSERT_LE(device.CountConfigurations(), 255u);
    for (uint32 index = 0; index < 256; index++) {
        char* string = device.DecodeStringDescriptor(index);
        if (string != nullptr) {
            // bLength is at most 255, so at most (255 - 2) / 2 = 126 whole characters follow the
            // header.
            EXPECT_LE(strlen(string), 126u);
        }
        delete[] string;
    }
    EXPECT_LE(strlen(device.ManufacturerString()), 126u);
    EXPECT_LE(strlen(device.ProductString()), 126u);
    EXPECT_LE(strlen(device.SerialNumberString()), 126u);

    for (int i = 0; i < 8; i++) {
        // A length of 0 is among the sizes, and data() may then be null.
        std::vector<uint8> buffer(random() % 300);
        uint32 length = static_cast<uint32>(buffer.size());
        device.GetDescriptor(static_cast<uint8>(random() % 8), static_cast<uint8>(random() % 4),
                             0x0409, buffer.data(), length);
        std::vector<uint8> control(random() % 300);
        uint16 wLength = static_cast<uint16>(control.size());
        int32 moved =
            device.ControlTransfer(one_in(random, 2) ? 0xA1 : 0x21, one_in(random, 2) ? 0x01 : 0x09,
                                   0, 0, wLength, control.data());
        // -1 is the failure result; anything else is a count of bytes.
        EXPECT_GE(moved, -1);
    }

    uint32 configurations = 0;
    // Stopping at the first null reaches every entry that was read, because failed ones leave
    // their gap at the end.
    for (; const USBConfiguration* configuration = device.ConfigurationAt(configurations);
         configurations++) {
        ASSERT_EQ(configuration->Device(), &device);
        uint32 interfaces = 0;
        for (; const USBInterface* interface = configuration->InterfaceAt(interfaces);
             interfaces++) {
            ASSERT_EQ(interface->Configuration(), configuration);
            EXPECT_EQ(interface->InterfaceString(), nullptr);
            // An interface holds at most two other descriptors, so indices 2 and 3 always ask past
            // the end.
            for (uint32 other = 0; other < 4; other++) {
                std::vector<uint8> buffer(random() % 300);
                interface->OtherDescriptorAt(other,
                                             reinterpret_cast<usb_descriptor*>(buffer.data()),
                                             static_cast<uint32>(buffer.size()));
            }
            uint32 endpoints = 0;
            for (; const USBEndpoint* endpoint = interface->EndpointAt(endpoints); endpoints++) {
                ASSERT_EQ(endpoint->Interface(), interface);
                // A report may have up to 99 bytes, more than the largest buffer below. Without
                // one the transfer returns at once, since the timeout is 0.
                if (endpoint->IsInput() && one_in(random, 2))
                    node.QueueReport(endpoint->Descriptor()->bEndpointAddress,
                                     random_bytes(random, random() % 100));
                std::vector<uint8> buffer(random() % 64);
                uint32 length = static_cast<uint32>(buffer.size());
                // Both kinds of transfer are tried whatever the endpoint claims to be. A negative
                // result is allowed; one above the length is not.
                EXPECT_LE(endpoint->InterruptTransfer(buffer.data(), length),
                          static_cast<int32>(length));
                EXPECT_LE(endpoint->BulkTransfer(buffer.data(), length),
                          static_cast<int32>(length));
            }
            EXPECT_LE(endpoints, interface->CountEndpoints());
        }
        EXPECT_LE(interfaces, configuration->CountInterfaces());
    }
    EXPECT_LE(configurations, device.CountConfigurations());
    // The result is ignored, because the device may have been set up to fail this request.
    for (uint32 i = 0; i < configurations; i++)
        device.SetConfiguration(device.ConfigurationAt(i));
}

TEST_F(DeviceRootTest, HostileDescriptorsAreWalkedSafely) {
    int opened = 0;
    for (unsigned seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // The standard fixes the output of mt19937 for a given seed, so a failing seed from the
        // trace can be run again.
        Random random(seed);
        sim::UsbDevice node(hostile_device(random));
        ASSERT_EQ(node.Publish("/dev/bus/usb/0/1"), B_OK);
        // Captured only to keep refusal messages out of the test output; the text is dropped.
        testing::internal::CaptureStderr();
        USBDevice device("/dev/bus/usb/0/1");
        testing::internal::GetCapturedStderr();
        // Being refused is a valid outcome for such a device and does not fail the test.
        if (device.InitCheck() != B_OK)
            continue;
        opened++;
        exercise(device, node, random);
        // Released by hand so that the closed descriptor can be checked while the node still
        // exists.
        device.Release();
        EXPECT_EQ(node.OpenDescriptors(), 0);
    }
    EXPECT_GT(opened, 0);  // the seeds reach the walk, not only its refusals
}

}  // namespace
