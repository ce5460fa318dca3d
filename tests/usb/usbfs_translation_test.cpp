// The usbfs driver's translation: descriptor data as a real usbfs node gives it, and
// answers of a bus, turned into the raw commands' answers and what the kit makes of
// them. The devices are captured from the test guest (fixtures/), the bus is a stand-in
// that answers as those devices did; the usbfs I/O itself runs in tests/guest/usb.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <platform/Drivers.h>
#include "USBKit.h"
#include "UsbTestSupport.h"
#include "UsbfsCommands.h"

using platform::usbfs::Commands;
using platform::usbfs::DescriptorSet;

namespace {

using Bytes = std::vector<uint8>;

// A device as captured: what read() on its node gave, and its strings.
struct Capture {
    Bytes descriptors;
    std::map<uint8, Bytes> strings;
};

Bytes hex_bytes(std::istream& in) {
    Bytes bytes;
    std::string word;
    while (in >> word)
        bytes.push_back(static_cast<uint8>(std::stoul(word, nullptr, 16)));
    return bytes;
}

Capture load(const std::string& name) {
    Capture capture;
    std::ifstream file(std::string(QUORVANE_USB_FIXTURES) + "/" + name);
    EXPECT_TRUE(file.good()) << name;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "descriptors") {
            capture.descriptors = hex_bytes(words);
        } else if (key == "string") {
            int index;
            words >> index;
            capture.strings[static_cast<uint8>(index)] = hex_bytes(words);
        }
    }
    return capture;
}

struct ControlCall {
    uint8 type, request;
    uint16 value, index, length;
};

// Answers as the captured device did, and logs what it was asked. GET_DESCRIPTOR of a
// string gives the captured bytes; every other request stalls, as the emulated tablet
// stalls SET_PROTOCOL.
class FakeBus : public platform::usbfs::Bus {
public:
    explicit FakeBus(Capture capture = {}) : fCapture(std::move(capture)) {}

    int Control(uint8 type, uint8 request, uint16 value, uint16 index, void* data,
                uint16 length) override {
        controls.push_back({type, request, value, index, length});
        if (type == 0x80 && request == 6 && value >> 8 == 3) {
            auto it = Strings().find(static_cast<uint8>(value & 0xff));
            if (onlyExactStrings && it != Strings().end() && length != 2 && length != it->second[0])
                return -EPIPE;
            if (it == Strings().end())
                return 0;  // as the emulated tablet answers an unknown index
            size_t n = std::min<size_t>(it->second.size(), length);
            memcpy(data, it->second.data(), n);
            return static_cast<int>(n);
        }
        if (type == 0xc0 && request == 1 && length > 0) {  // a vendor request with data
            memset(data, 0x5a, length);
            return length;
        }
        return -EPIPE;
    }
    int Transfer(uint8 endpoint, bool interrupt, void* data, uint32 length) override {
        transfers.push_back({endpoint, interrupt, length});
        if (halted)
            return -EPIPE;
        if ((endpoint & 0x80) == 0)
            return static_cast<int>(length);  // OUT: taken whole
        if (packets.empty())
            return 0;  // the wait expired
        Bytes packet = packets.front();
        packets.erase(packets.begin());
        if (packet.size() > length)
            return -EOVERFLOW;  // the kernel's answer to a packet larger than the buffer
        memcpy(data, packet.data(), packet.size());
        return static_cast<int>(packet.size());
    }
    int ActiveConfiguration() override { return active; }
    int DetachKernelDriver(uint8 number) override {
        log.push_back("detach " + std::to_string(number));
        return 0;
    }
    int SetConfiguration(uint8 value) override {
        log.push_back("set " + std::to_string(value));
        active = value;
        return 0;
    }
    int ClaimInterface(uint8 number) override {
        log.push_back("claim " + std::to_string(number));
        return claimResult;
    }
    int ClearHalt(uint8 endpoint) override {
        log.push_back("clear " + std::to_string(endpoint));
        halted = stallsForGood;
        return 0;
    }

    std::map<uint8, Bytes>& Strings() { return fCapture.strings; }

    struct TransferCall {
        uint8 endpoint;
        bool interrupt;
        uint32 length;
    };
    std::vector<ControlCall> controls;
    std::vector<TransferCall> transfers;
    std::vector<Bytes> packets;
    std::vector<std::string> log;  // detach, set, claim and clear, in order
    bool halted = false;           // the endpoint stalls until a clear
    bool stallsForGood = false;    // and after it
    int active = 1;
    int claimResult = 0;
    bool onlyExactStrings = false;  // answers only requests for the header or bLength bytes

private:
    Capture fCapture;
};

// Serves a node under the device root with the translation over a FakeBus, so that the
// kit reads it as it reads a usbfs node.
class TranslationDriver : public platform::DeviceDriver {
public:
    TranslationDriver(Bytes descriptors, FakeBus& bus)
        : fCommands(DescriptorSet(std::move(descriptors)), bus) {}
    status_t Control(void*, uint32 op, void* buffer, size_t length) override {
        return fCommands.Serve(op, buffer, length);
    }

private:
    Commands fCommands;
};

class UsbfsTranslation : public usbtest::DeviceRootTest {
protected:
    void TearDown() override {
        if (fDriver)
            platform::uninstall_device_driver(fDriver.get());
    }
    // The node at /dev/bus/usb/001/002, served from descriptors over fBus.
    void Serve(Bytes descriptors) {
        std::filesystem::create_directories(Real("/dev/bus/usb/001"));
        test_support::write_file(Real("/dev/bus/usb/001/002"));
        fDriver = std::make_shared<TranslationDriver>(std::move(descriptors), fBus);
        ASSERT_EQ(platform::install_device_driver("/dev/bus/usb/001/002", fDriver), B_OK);
    }

    FakeBus fBus{load("qemu-wacom-penpartner.txt")};
    std::shared_ptr<TranslationDriver> fDriver;
};

// A transfer that succeeded moving n bytes.
std::pair<status_t, uint32> moved(uint32 n) {
    return {B_OK, n};
}

// A command straight to the translation: the ioctl's result and the status word.
struct Answer {
    status_t ioctl;
    status_t status;
};

Answer serve(Commands& commands, uint32 op, raw_request& request) {
    status_t result = commands.Serve(op, &request, sizeof(request));
    return {result, raw_status(request)};
}

TEST_F(UsbfsTranslation, TheEmulatedTabletThroughTheKit) {
    Serve(load("qemu-wacom-penpartner.txt").descriptors);
    USBDevice device("/dev/bus/usb/001/002");
    ASSERT_EQ(device.InitCheck(), B_OK);
    EXPECT_EQ(device.VendorID(), 0x056a);
    EXPECT_EQ(device.ProductID(), 0x0000);
    EXPECT_EQ(device.USBVersion(), 0x0110);
    EXPECT_EQ(device.Class(), 0);
    EXPECT_STREQ(device.ProductString(), "Wacom PenPartner");
    EXPECT_STREQ(device.ManufacturerString(), "QEMU");
    EXPECT_STREQ(device.SerialNumberString(), "1-0000:00:02.0-1");

    ASSERT_EQ(device.CountConfigurations(), 1u);
    const USBConfiguration* configuration = device.ConfigurationAt(0);
    ASSERT_NE(configuration, nullptr);
    EXPECT_EQ(configuration->Descriptor()->bConfigurationValue, 1);
    EXPECT_EQ(configuration->Descriptor()->wTotalLength, 34);
    ASSERT_EQ(configuration->CountInterfaces(), 1u);
    const USBInterface* interface = configuration->InterfaceAt(0);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->Class(), 3);  // HID, boot mouse
    EXPECT_EQ(interface->Subclass(), 1);
    EXPECT_EQ(interface->Protocol(), 2);
    ASSERT_EQ(interface->CountEndpoints(), 1u);
    const USBEndpoint* endpoint = interface->EndpointAt(0);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->Descriptor()->bEndpointAddress, 0x81);
    EXPECT_TRUE(endpoint->IsInterrupt());
    EXPECT_TRUE(endpoint->IsInput());
    EXPECT_EQ(endpoint->MaxPacketSize(), 8);
    EXPECT_EQ(endpoint->Interval(), 10);

    // The HID descriptor between the interface and its endpoint is other descriptor 0.
    uint8 other[32] = {};
    ASSERT_EQ(
        interface->OtherDescriptorAt(0, reinterpret_cast<usb_descriptor*>(other), sizeof(other)),
        B_OK);
    EXPECT_EQ(Bytes(other, other + 9),
              (Bytes{0x09, 0x21, 0x01, 0x10, 0x00, 0x01, 0x22, 0x6e, 0x00}));
    EXPECT_EQ(other[9], 0);  // nothing past its bLength
    EXPECT_EQ(
        interface->OtherDescriptorAt(1, reinterpret_cast<usb_descriptor*>(other), sizeof(other)),
        B_ERROR);

    // Strings were asked in the language string 0 lists first; nothing was claimed,
    // detached or configured by opening and reading.
    ASSERT_FALSE(fBus.controls.empty());
    EXPECT_EQ(fBus.controls[0].value, 0x0300);
    for (const ControlCall& call : fBus.controls) {
        EXPECT_EQ(call.type, 0x80);
        EXPECT_EQ(call.request, 6);
        if (call.value != 0x0300) {
            EXPECT_EQ(call.index, 0x0409) << std::hex << call.value;
        }
    }
    EXPECT_TRUE(fBus.log.empty());
}

// Root hubs are nodes like any other on Linux; the USB 3 one has an endpoint
// companion after its endpoint, which is an other descriptor of its interface.
TEST_F(UsbfsTranslation, RootHubsOfTheGuest) {
    for (const char* name : {"qemu-xhci-root-hub-usb2.txt", "qemu-xhci-root-hub-usb3.txt"}) {
        SCOPED_TRACE(name);
        Capture hub = load(name);
        FakeBus bus(hub);
        Commands commands(DescriptorSet(hub.descriptors), bus);
        raw_request request = {};
        usb_device_descriptor device;
        request.device.descriptor = &device;
        ASSERT_EQ(serve(commands, RAW_GET_DEVICE_DESCRIPTOR, request).status, B_OK);
        EXPECT_EQ(device.bDeviceClass, 9);
        EXPECT_EQ(device.idVendor, 0x1d6b);

        usb_interface_descriptor interface;
        request = {};
        request.interface.descriptor = &interface;
        ASSERT_EQ(serve(commands, RAW_GET_INTERFACE_DESCRIPTOR, request).status, B_OK);
        EXPECT_EQ(interface.bInterfaceClass, 9);
        usb_endpoint_descriptor endpoint;
        request = {};
        request.endpoint.descriptor = &endpoint;
        ASSERT_EQ(serve(commands, RAW_GET_ENDPOINT_DESCRIPTOR, request).status, B_OK);
        EXPECT_EQ(endpoint.bEndpointAddress, 0x81);

        uint8 other[16] = {};
        request = {};
        request.other.descriptor = reinterpret_cast<usb_descriptor*>(other);
        request.other.length = sizeof(other);
        bool usb3 = device.bcdUSB == 0x0300;
        EXPECT_EQ(serve(commands, RAW_GET_OTHER_DESCRIPTOR, request).status == B_OK, usb3);
        if (usb3) {
            EXPECT_EQ(Bytes(other, other + 7), (Bytes{0x06, 0x30, 0x00, 0x00, 0x02, 0x00, 0x00}));
        }
    }
}

// Descriptor data built by hand: configurations made of descriptors.
Bytes join(std::vector<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}
Bytes device_descriptor(uint8 configurations) {
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x6a, 0x05, 0x34, 0x12, 0, 1, 0, 0, 0, configurations};
}
Bytes interface_descriptor(uint8 number, uint8 alternate, uint8 endpoints, uint8 class_) {
    return {9, 4, number, alternate, endpoints, class_, 0, 0, 0};
}
Bytes endpoint_descriptor(uint8 address, uint8 attributes, uint16 maxPacket) {
    return {7,
            5,
            address,
            attributes,
            static_cast<uint8>(maxPacket),
            static_cast<uint8>(maxPacket >> 8),
            1};
}
Bytes configuration(uint8 value, uint8 interfaces, std::vector<Bytes> parts) {
    Bytes body;
    for (const Bytes& part : parts)
        body.insert(body.end(), part.begin(), part.end());
    uint16 total = static_cast<uint16>(9 + body.size());
    Bytes header = {
        9,    2, static_cast<uint8>(total), static_cast<uint8>(total >> 8), interfaces, value, 0,
        0x80, 50};
    return join({header, body});
}

// Interface j is alternate setting 0 of the j-th interface, endpoint k that setting's
// k-th; other descriptors are counted by position within the setting.
TEST(UsbfsDescriptors, IndicesFollowAlternateSettingZero) {
    Bytes data = join({
        device_descriptor(2),
        configuration(1, 2,
                      {{5, 0x24, 1, 2, 3},  // before any interface: nobody's
                       interface_descriptor(0, 0, 1, 3),
                       {9, 0x21, 1, 1, 0, 1, 0x22, 50, 0},  // HID
                       endpoint_descriptor(0x81, 3, 8),
                       {4, 0x25, 7, 7},                   // class-specific, after the endpoint
                       interface_descriptor(0, 1, 2, 3),  // alternate setting 1 of 0
                       {9, 0x21, 1, 1, 0, 1, 0x22, 99, 0},
                       endpoint_descriptor(0x83, 3, 64),
                       endpoint_descriptor(0x04, 3, 64),
                       {8, 11, 1, 1, 0xff, 0, 0, 0},  // an association: belongs to none
                       interface_descriptor(1, 0, 2, 10),
                       endpoint_descriptor(0x82, 2, 512),
                       endpoint_descriptor(0x02, 2, 512)}),
        configuration(2, 1, {interface_descriptor(0, 0, 1, 8), endpoint_descriptor(0x85, 2, 64)}),
    });
    FakeBus bus;
    Commands commands{DescriptorSet(data), bus};

    struct Case {
        uint32 config, interface, endpoint;
        int address;  // -1: no such endpoint
    };
    const Case endpoints[] = {
        {0, 0, 0, 0x81}, {0, 0, 1, -1},  // the alternate setting's endpoints are not counted
        {0, 1, 0, 0x82}, {0, 1, 1, 0x02}, {0, 2, 0, -1}, {1, 0, 0, 0x85}, {2, 0, 0, -1},
    };
    for (const Case& c : endpoints) {
        raw_request request = {};
        usb_endpoint_descriptor d = {};
        request.endpoint.descriptor = &d;
        request.endpoint.config_index = c.config;
        request.endpoint.interface_index = c.interface;
        request.endpoint.endpoint_index = c.endpoint;
        Answer answer = serve(commands, RAW_GET_ENDPOINT_DESCRIPTOR, request);
        EXPECT_EQ(answer.ioctl, B_OK);
        SCOPED_TRACE("endpoint " + std::to_string(c.config) + "/" + std::to_string(c.interface) +
                     "/" + std::to_string(c.endpoint));
        EXPECT_EQ(answer.status == B_OK, c.address >= 0);
        if (c.address >= 0) {
            EXPECT_EQ(d.bEndpointAddress, c.address);
        }
    }

    struct Other {
        uint32 interface, index;
        int type;  // -1: none
    };
    const Other others[] = {{0, 0, 0x21}, {0, 1, 0x25}, {0, 2, -1}, {1, 0, -1}};
    for (const Other& o : others) {
        raw_request request = {};
        uint8 buffer[16] = {};
        request.other.descriptor = reinterpret_cast<usb_descriptor*>(buffer);
        request.other.interface_index = o.interface;
        request.other.other_index = o.index;
        request.other.length = sizeof(buffer);
        SCOPED_TRACE("other " + std::to_string(o.interface) + "/" + std::to_string(o.index));
        EXPECT_EQ(serve(commands, RAW_GET_OTHER_DESCRIPTOR, request).status == B_OK, o.type >= 0);
        if (o.type >= 0) {
            EXPECT_EQ(buffer[1], o.type);
        }
    }
    // The HID descriptor of setting 0, not of setting 1.
    raw_request request = {};
    uint8 hid[9] = {};
    request.other.descriptor = reinterpret_cast<usb_descriptor*>(hid);
    request.other.length = sizeof(hid);
    ASSERT_EQ(serve(commands, RAW_GET_OTHER_DESCRIPTOR, request).status, B_OK);
    EXPECT_EQ(hid[7], 50);
}

// Every length is checked against what arrived, and each answer is exactly the
// record's size, never more than the caller's buffer.
TEST(UsbfsDescriptors, LengthsAreCheckedAndAnswersSized) {
    Bytes interface = interface_descriptor(0, 0, 2, 3);
    struct Case {
        const char* what;
        Bytes data;
        bool device;            // the device descriptor is served
        uint32 configurations;  // configuration indices served
        uint32 endpoints;       // endpoints of interface 0 of configuration 0
    };
    Bytes good = join(
        {device_descriptor(1),
         configuration(
             1, 1, {interface, endpoint_descriptor(0x81, 3, 8), endpoint_descriptor(0x02, 3, 8)})});
    Bytes longTotal = good;
    longTotal[18 + 2] = static_cast<uint8>(longTotal.size() - 18 + 1);  // one past the end
    Bytes zeroLength = good;
    zeroLength[18 + 9 + 9] = 0;  // the first endpoint's bLength
    Bytes overrun = good;
    overrun[18 + 9 + 9] = 30;  // runs past wTotalLength
    Bytes shortEndpoint = join(
        {device_descriptor(1),
         configuration(1, 1, {interface, {5, 5, 0x81, 3, 8}, endpoint_descriptor(0x02, 3, 8)})});
    Bytes bigEndpoint = join(
        {device_descriptor(1),
         configuration(
             1, 1,
             {interface, {9, 5, 0x81, 3, 8, 0, 1, 0xaa, 0xbb}, endpoint_descriptor(0x02, 3, 8)})});
    Bytes twoConfigurations = join({device_descriptor(2),
                                    Bytes(good.begin() + 18, good.end()),
                                    {9, 2, 0xff, 0x00, 1, 2, 0, 0x80, 50}});
    const Case cases[] = {
        {"as captured", good, true, 1, 2},
        {"the device descriptor cut short", Bytes(good.begin(), good.begin() + 17), false, 0, 0},
        {"a device descriptor of bLength 17", join({{17}, Bytes(good.begin() + 1, good.end())}),
         false, 0, 0},
        {"wTotalLength past what arrived", longTotal, true, 0, 0},
        {"a descriptor of bLength 0 ends the walk", zeroLength, true, 1, 0},
        {"a descriptor past wTotalLength ends the walk", overrun, true, 1, 0},
        {"an endpoint shorter than its record is left out", shortEndpoint, true, 1, 1},
        {"a longer endpoint is cut to its record", bigEndpoint, true, 1, 2},
        {"a second configuration that does not fit", twoConfigurations, true, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBus bus;
        Commands commands{DescriptorSet(c.data), bus};
        raw_request request = {};
        uint8 buffer[32];
        memset(buffer, 0xee, sizeof(buffer));
        request.device.descriptor = reinterpret_cast<usb_device_descriptor*>(buffer);
        EXPECT_EQ(serve(commands, RAW_GET_DEVICE_DESCRIPTOR, request).status == B_OK, c.device);
        EXPECT_EQ(buffer[18], 0xee);

        for (uint32 i = 0; i < 2; i++) {
            memset(buffer, 0xee, sizeof(buffer));
            request = {};
            request.config.descriptor = reinterpret_cast<usb_configuration_descriptor*>(buffer);
            request.config.config_index = i;
            EXPECT_EQ(serve(commands, RAW_GET_CONFIGURATION_DESCRIPTOR, request).status == B_OK,
                      i < c.configurations)
                << "configuration " << i;
            EXPECT_EQ(buffer[9], 0xee);
        }
        for (uint32 k = 0; k < 3; k++) {
            memset(buffer, 0xee, sizeof(buffer));
            request = {};
            request.endpoint.descriptor = reinterpret_cast<usb_endpoint_descriptor*>(buffer);
            request.endpoint.endpoint_index = k;
            EXPECT_EQ(serve(commands, RAW_GET_ENDPOINT_DESCRIPTOR, request).status == B_OK,
                      k < c.endpoints)
                << "endpoint " << k;
            EXPECT_EQ(buffer[7], 0xee);
        }
    }

    // An other descriptor is cut to the caller's buffer.
    Bytes withHid = join({device_descriptor(1),
                          configuration(1, 1, {interface, {9, 0x21, 1, 1, 0, 1, 0x22, 50, 0}})});
    FakeBus bus;
    Commands commands{DescriptorSet(withHid), bus};
    uint8 buffer[8];
    memset(buffer, 0xee, sizeof(buffer));
    raw_request request = {};
    request.other.descriptor = reinterpret_cast<usb_descriptor*>(buffer);
    request.other.length = 4;
    ASSERT_EQ(serve(commands, RAW_GET_OTHER_DESCRIPTOR, request).status, B_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{9, 0x21, 1, 1, 0xee}));
    // A record of another size is not taken.
    EXPECT_EQ(commands.Serve(RAW_GET_VERSION, &request, sizeof(request) - 1), B_BAD_VALUE);
}

// String answers: the language string 0 lists, lengths cut at bLength and at the
// caller's buffer, and the retry for devices that answer only exact lengths.
TEST(UsbfsDescriptors, StringAnswers) {
    Capture tablet = load("qemu-wacom-penpartner.txt");
    const Bytes& product = tablet.strings[2];
    struct Case {
        const char* what;
        std::function<void(FakeBus&)> setUp;
        uint32 bufferSize;
        uint32 answered;  // the length answered
        uint16 language;  // asked for string 2
    };
    const Case cases[] = {
        {"as captured", [](FakeBus&) {}, 255, 34, 0x0409},
        {"string 0 lists German first",
         [](FakeBus& bus) { bus.Strings()[0] = {6, 3, 0x07, 0x04, 0x09, 0x04}; }, 255, 34, 0x0407},
        {"string 0 stalls", [](FakeBus& bus) { bus.Strings().erase(0); }, 255, 34, 0x0409},
        {"junk after bLength",
         [&](FakeBus& bus) {
             bus.Strings()[2] = product;
             bus.Strings()[2].insert(bus.Strings()[2].end(), {0xde, 0xad});
         },
         255, 34, 0x0409},
        {"a buffer shorter than bLength", [](FakeBus&) {}, 20, 20, 0x0409},
        {"answers only the header or bLength", [](FakeBus& bus) { bus.onlyExactStrings = true; },
         255, 34, 0x0409},
        {"an index the device does not have", [](FakeBus& bus) { bus.Strings().erase(2); }, 255, 0,
         0x0409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBus bus(tablet);
        c.setUp(bus);
        Commands commands{DescriptorSet(tablet.descriptors), bus};
        uint8 buffer[256];
        memset(buffer, 0xee, sizeof(buffer));
        raw_request request = {};
        request.string.descriptor = reinterpret_cast<usb_string_descriptor*>(buffer);
        request.string.string_index = 2;
        request.string.length = c.bufferSize;
        ASSERT_EQ(serve(commands, RAW_GET_STRING_DESCRIPTOR, request).status, B_OK);
        EXPECT_EQ(request.string.length, c.answered);
        EXPECT_EQ(Bytes(buffer, buffer + c.answered),
                  Bytes(product.begin(), product.begin() + c.answered));
        EXPECT_EQ(buffer[c.answered], 0xee);  // nothing written past the answer
        ASSERT_FALSE(bus.controls.empty());
        EXPECT_EQ(bus.controls.back().value, 0x0302);
        EXPECT_EQ(bus.controls.back().index, c.language);
    }
}

TEST(UsbfsDescriptors, LanguageIsAskedOnce) {
    Capture tablet = load("qemu-wacom-penpartner.txt");
    FakeBus bus(tablet);
    Commands commands{DescriptorSet(tablet.descriptors), bus};
    for (uint32 index : {1u, 2u, 3u}) {
        uint8 buffer[255];
        raw_request request = {};
        request.string.descriptor = reinterpret_cast<usb_string_descriptor*>(buffer);
        request.string.string_index = index;
        request.string.length = sizeof(buffer);
        ASSERT_EQ(serve(commands, RAW_GET_STRING_DESCRIPTOR, request).status, B_OK);
    }
    int languageRequests = 0;
    for (const ControlCall& call : bus.controls)
        languageRequests += call.value == 0x0300;
    EXPECT_EQ(languageRequests, 1);
}

// Configuring: detach whatever kernel driver holds interface 0, set the configuration
// only when it changes, claim interface 0; transfers follow the configuration.
TEST(UsbfsDescriptors, ConfigurationAndTransfers) {
    Bytes data = join({
        device_descriptor(2),
        configuration(1, 1,
                      {interface_descriptor(0, 0, 2, 3), endpoint_descriptor(0x81, 3, 8),
                       endpoint_descriptor(0x02, 2, 64)}),
        configuration(2, 1,
                      {interface_descriptor(3, 0, 2, 3), endpoint_descriptor(0x85, 2, 64),
                       endpoint_descriptor(0x06, 0, 64)}),
    });
    FakeBus bus;
    bus.active = 2;  // what the kernel made active
    Commands commands{DescriptorSet(data), bus};
    auto transfer = [&](uint32 op, uint32 endpoint, uint8* buffer, uint32 length) {
        raw_request request = {};
        request.transfer.interface = 0;
        request.transfer.endpoint = endpoint;
        request.transfer.data = buffer;
        request.transfer.length = length;
        Answer answer = serve(commands, op, request);
        return std::make_pair(answer.status, request.transfer.length);
    };
    uint8 buffer[64];

    // Before any SET_CONFIGURATION, indices resolve in the kernel's configuration.
    bus.packets.push_back(Bytes(10, 0x11));
    EXPECT_EQ(transfer(RAW_INTERRUPT_TRANSFER, 0, buffer, 64), moved(10u));
    ASSERT_EQ(bus.transfers.size(), 1u);
    EXPECT_EQ(bus.transfers[0].endpoint, 0x85);
    EXPECT_FALSE(bus.transfers[0].interrupt);                           // the endpoint's own kind
    EXPECT_NE(transfer(RAW_BULK_TRANSFER, 1, buffer, 64).first, B_OK);  // a control endpoint
    EXPECT_TRUE(bus.log.empty());

    raw_request request = {};
    request.config.config_index = 0;
    ASSERT_EQ(serve(commands, RAW_SET_CONFIGURATION, request).status, B_OK);
    // The claim detaches in the same step whatever bound to the new configuration.
    EXPECT_EQ(bus.log, (std::vector<std::string>{"detach 0", "set 1", "claim 0"}));

    // Now in configuration 1: a packet longer than the caller's buffer is read whole
    // and cut; an expired wait moves nothing and succeeds.
    bus.transfers.clear();
    bus.packets.push_back({1, 2, 3, 4, 5, 6, 7, 8});
    memset(buffer, 0xee, sizeof(buffer));
    EXPECT_EQ(transfer(RAW_INTERRUPT_TRANSFER, 0, buffer, 4), moved(4u));
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{1, 2, 3, 4, 0xee}));
    ASSERT_EQ(bus.transfers.size(), 1u);
    EXPECT_EQ(bus.transfers[0].endpoint, 0x81);
    EXPECT_TRUE(bus.transfers[0].interrupt);
    EXPECT_EQ(bus.transfers[0].length, 8u);
    EXPECT_EQ(transfer(RAW_INTERRUPT_TRANSFER, 0, buffer, 8), moved(0u));
    // OUT moves the caller's bytes as they are.
    EXPECT_EQ(transfer(RAW_BULK_TRANSFER, 1, buffer, 3), moved(3u));
    EXPECT_EQ(bus.transfers.back().endpoint, 0x02);
    EXPECT_EQ(bus.transfers.back().length, 3u);
    EXPECT_NE(transfer(RAW_INTERRUPT_TRANSFER, 2, buffer, 8).first, B_OK);

    // A stalled interrupt endpoint is cleared and read again; one that stalls on after
    // the clear fails that transfer.
    bus.log.clear();
    bus.halted = true;
    bus.packets.push_back({9, 9});
    EXPECT_EQ(transfer(RAW_INTERRUPT_TRANSFER, 0, buffer, 8), moved(2u));
    EXPECT_EQ(bus.log, (std::vector<std::string>{"clear 129"}));
    bus.halted = bus.stallsForGood = true;
    EXPECT_NE(transfer(RAW_INTERRUPT_TRANSFER, 0, buffer, 8).first, B_OK);
    bus.halted = bus.stallsForGood = false;
    bus.log.clear();

    // The active configuration again: no SET_CONFIGURATION, which would reset it.
    bus.log.clear();
    ASSERT_EQ(serve(commands, RAW_SET_CONFIGURATION, request).status, B_OK);
    EXPECT_EQ(bus.log, (std::vector<std::string>{"claim 0"}));
    // An interface another program holds: the configuration is not in force.
    bus.claimResult = -EBUSY;
    EXPECT_NE(serve(commands, RAW_SET_CONFIGURATION, request).status, B_OK);
    request.config.config_index = 2;
    EXPECT_NE(serve(commands, RAW_SET_CONFIGURATION, request).status, B_OK);
}

TEST(UsbfsDescriptors, ControlRequestsPassThrough) {
    Capture tablet = load("qemu-wacom-penpartner.txt");
    FakeBus bus(tablet);
    Commands commands{DescriptorSet(tablet.descriptors), bus};
    raw_request request = {};
    // SET_PROTOCOL without data stage: the emulated tablet stalls it.
    request.control.request_type = 0x21;
    request.control.request = 0x0b;
    request.control.value = 1;
    EXPECT_NE(serve(commands, RAW_CONTROL_TRANSFER, request).status, B_OK);
    ASSERT_EQ(bus.controls.size(), 1u);
    EXPECT_EQ(bus.controls[0].type, 0x21);
    EXPECT_EQ(bus.controls[0].request, 0x0b);
    EXPECT_EQ(bus.controls[0].value, 1);
    EXPECT_EQ(bus.controls[0].length, 0);

    uint8 data[4] = {};
    request = {};
    request.control.request_type = 0xc0;
    request.control.request = 1;
    request.control.length = sizeof(data);
    request.control.data = data;
    ASSERT_EQ(serve(commands, RAW_CONTROL_TRANSFER, request).status, B_OK);
    EXPECT_EQ(request.control.length, 4);
    EXPECT_EQ(data[3], 0x5a);
    request.control.data = nullptr;  // a data stage with nowhere to go
    EXPECT_NE(serve(commands, RAW_CONTROL_TRANSFER, request).status, B_OK);

    // GET_DESCRIPTOR as the caller asks it, answered with what arrived.
    uint8 configuration[64] = {};
    request = {};
    request.descriptor.type = 3;
    request.descriptor.index = 1;
    request.descriptor.language_id = 0x0409;
    request.descriptor.data = configuration;
    request.descriptor.length = sizeof(configuration);
    ASSERT_EQ(serve(commands, RAW_GET_DESCRIPTOR, request).status, B_OK);
    EXPECT_EQ(request.descriptor.length, 10u);
    EXPECT_EQ(bus.controls.back().index, 0x0409);
    EXPECT_EQ(bus.controls.back().length, sizeof(configuration));
    EXPECT_EQ(serve(commands, 0x4711, request).ioctl, B_DEV_INVALID_IOCTL);
}

// Seeded random damage to the captured data: the parser and every walk command stay
// within what arrived (the sanitizer builds catch a stray read), and each answer is
// exactly its record's size.
TEST(UsbfsDescriptors, DamagedDataIsReadSafely) {
    const Bytes original = load("qemu-wacom-penpartner.txt").descriptors;
    int served = 0;
    for (uint32 seed = 1; seed <= 500; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        Bytes data = original;
        int changes = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < changes; i++)
            data[random() % data.size()] = static_cast<uint8>(random());
        if (random() % 4 == 0)
            data.resize(random() % (data.size() + 1));
        FakeBus bus;
        Commands commands{DescriptorSet(data), bus};
        for (uint32 c = 0; c < 3; c++) {
            for (uint32 i = 0; i < 3; i++) {
                for (uint32 k = 0; k < 3; k++) {
                    uint8 buffer[16];
                    memset(buffer, 0xee, sizeof(buffer));
                    raw_request request = {};
                    request.endpoint.descriptor =
                        reinterpret_cast<usb_endpoint_descriptor*>(buffer);
                    request.endpoint.config_index = c;
                    request.endpoint.interface_index = i;
                    request.endpoint.endpoint_index = k;
                    if (serve(commands, RAW_GET_ENDPOINT_DESCRIPTOR, request).status == B_OK)
                        served++;
                    EXPECT_EQ(buffer[7], 0xee);
                    request = {};
                    request.other.descriptor = reinterpret_cast<usb_descriptor*>(buffer);
                    request.other.config_index = c;
                    request.other.interface_index = i;
                    request.other.other_index = k;
                    request.other.length = 8;
                    serve(commands, RAW_GET_OTHER_DESCRIPTOR, request);
                    EXPECT_EQ(buffer[8], 0xee);
                }
            }
        }
    }
    EXPECT_GT(served, 50);  // the damage leaves enough intact to reach the deeper levels
}

}  // namespace
