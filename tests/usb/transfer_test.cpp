// Control, interrupt and bulk transfers, and the endpoint's kind.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "USBKit.h"
#include "UsbTestSupport.h"

using usbtest::DeviceRootTest;

namespace {

// Sends transfers through USBDevice and USBEndpoint to a simulated device and checks both the
// caller's result and what the node recorded. The fixture publishes the node, opens it and selects
// its configuration, in that order, because the endpoints the tests use are taken from the active
// configuration. Tests then steer the open device by queuing reports or by changing its data with
// Modify, without opening it again. A transfer gives the number of bytes moved, or B_ERROR. The
// endpoint kinds are tested apart, on a device with descriptors of its own.
class Transfer : public DeviceRootTest {
protected:
    // The tablet-like device with a second interface of a bulk OUT and a bulk IN.
    void SetUp() override {
        // The base comes first: Publish below is refused unless a private root is in place.
        DeviceRootTest::SetUp();
        sim::UsbDeviceData data = usbtest::tablet_device();
        data.configurations[0].interfaces.push_back(sim::make_interface(
            1, 0xff, 0, 0,
            {sim::make_endpoint(0x02, 2, 512, 0), sim::make_endpoint(0x83, 2, 512, 0)}));
        // The descriptor's count is a separate field that adding to the list does not raise: the
        // tablet's one interface and this one make two.
        data.configurations[0].descriptor.bNumInterfaces = 2;
        // The tablet data already holds one rule, so this one is controlRules[1], and a test below
        // changes it by that index. Keep the order when adding rules.
        data.controlRules.push_back({0xA1, 0x01, sim::Bytes(65535, 0x5a)});  // HID GET_REPORT
        data.controlRules.push_back({0x21, 0x09, {}});                       // HID SET_REPORT
        fNode = std::make_unique<sim::UsbDevice>(data);
        ASSERT_EQ(fNode->Publish("/dev/bus/usb/0/1"), B_OK);
        fDevice = std::make_unique<USBDevice>("/dev/bus/usb/0/1");
        ASSERT_EQ(fDevice->InitCheck(), B_OK);
        ASSERT_EQ(fDevice->SetConfiguration(fDevice->ConfigurationAt(0)), B_OK);
        fInterrupt = fDevice->ActiveConfiguration()->InterfaceAt(0)->EndpointAt(0);
        fBulkOut = fDevice->ActiveConfiguration()->InterfaceAt(1)->EndpointAt(0);
        ASSERT_NE(fInterrupt, nullptr);
        ASSERT_NE(fBulkOut, nullptr);
    }

    // Declared before fDevice and so destroyed after it: the USBDevice goes while its node object
    // is still alive.
    std::unique_ptr<sim::UsbDevice> fNode;
    std::unique_ptr<USBDevice> fDevice;
    const USBEndpoint* fInterrupt = nullptr;
    const USBEndpoint* fBulkOut = nullptr;
};

TEST_F(Transfer, ControlWithoutDataStage) {
    EXPECT_EQ(fDevice->ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), 0);
    std::vector<sim::UsbControlRequest> sent = fNode->ControlRequests();
    // Exactly one: opening the device and setting its configuration left no control request in the
    // record.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestType, 0x21);
    EXPECT_EQ(sent[0].request, 0x0B);
    EXPECT_EQ(sent[0].value, 1);
    EXPECT_EQ(sent[0].index, 0);
    EXPECT_EQ(sent[0].length, 0);
}

TEST_F(Transfer, ControlCountsAreSixteenBitsUnsigned) {
    std::vector<uint8> buffer(65535);
    // The largest length a control request can carry. Held in a signed 16-bit integer, 65535 would
    // turn into -1, which is B_ERROR.
    EXPECT_EQ(fDevice->ControlTransfer(0xA1, 0x01, 0x0100, 0, 65535, buffer.data()), 65535);
    EXPECT_EQ(buffer[65534], 0x5a);

    // A reply shorter than asked gives its own count.
    fNode->Modify([](sim::UsbDeviceData& d) { d.controlRules[1].reply = {1, 2, 3}; });
    EXPECT_EQ(fDevice->ControlTransfer(0xA1, 0x01, 0x0100, 0, 64, buffer.data()), 3);
}

TEST_F(Transfer, ControlDataGoesOutAndFailuresGiveMinusOne) {
    uint8 report[] = {2, 0x10, 0x20};
    EXPECT_EQ(fDevice->ControlTransfer(0x21, 0x09, 0x0202, 0, sizeof(report), report), 3);
    EXPECT_EQ(fNode->ControlRequests().back().data, sim::Bytes({2, 0x10, 0x20}));

    EXPECT_EQ(fDevice->ControlTransfer(0x80, 0x06, 0x0100, 0, 0, nullptr), B_ERROR);  // stalled
    // The same request succeeds in ControlWithoutDataStage; here the ioctl itself is made to fail,
    // where the one above was stalled by the device.
    fNode->Modify([](sim::UsbDeviceData& d) { d.failIoctl = {RAW_CONTROL_TRANSFER}; });
    EXPECT_EQ(fDevice->ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), B_ERROR);
}

TEST_F(Transfer, InterruptGivesTheBytesMoved) {
    // Each transfer takes one report, in the order queued. The second is not joined to the first,
    // even though the buffer has room left.
    fNode->QueueReport(0x81, {1, 2, 3, 4, 5, 6, 7, 8});
    fNode->QueueReport(0x81, {9, 9, 9, 9, 9});  // short report
    uint8 buffer[8];
    EXPECT_EQ(fInterrupt->InterruptTransfer(buffer, sizeof(buffer)), 8);
    EXPECT_EQ(buffer[7], 8);
    // A fill value that no report contains, so that bytes past the short report can be seen to be
    // untouched: five arrive and buffer[5] keeps 0xee.
    memset(buffer, 0xee, sizeof(buffer));
    EXPECT_EQ(fDevice->InterruptTransfer(fInterrupt, buffer, sizeof(buffer)), 5);
    EXPECT_EQ(buffer[4], 9);
    EXPECT_EQ(buffer[5], 0xee);

    // A device that moves fewer bytes than a report holds.
    fNode->Modify([](sim::UsbDeviceData& d) { d.maxTransferLength = 6; });
    fNode->QueueReport(0x81, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(fInterrupt->InterruptTransfer(buffer, sizeof(buffer)), 6);

    // The failure is set through failStatus here, not failIoctl as in the control test; the caller
    // gets B_ERROR from either.
    fNode->Modify([](sim::UsbDeviceData& d) { d.failStatus = {RAW_INTERRUPT_TRANSFER}; });
    EXPECT_EQ(fInterrupt->InterruptTransfer(buffer, sizeof(buffer)), B_ERROR);
}

TEST_F(Transfer, BulkMovesDataEitherWay) {
    uint8 out[] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(fBulkOut->BulkTransfer(out, sizeof(out)), 4);
    EXPECT_EQ(fNode->Written(0x02), std::vector<sim::Bytes>({{'p', 'i', 'n', 'g'}}));
    // The endpoint is named by its position, configuration 0, interface 1, endpoint 0, and not by
    // its address 0x02.
    EXPECT_EQ(fNode->Commands().back(), usbtest::command(RAW_BULK_TRANSFER, 0, 1, 0));

    // The kind is not checked: the bulk command on the interrupt endpoint goes out.
    fNode->QueueReport(0x81, {7});
    uint8 in[8];
    EXPECT_EQ(fDevice->BulkTransfer(fInterrupt, in, sizeof(in)), 1);
    EXPECT_EQ(in[0], 7);
}

TEST_F(Transfer, NullOrForeignEndpointSendsNothing) {
    sim::UsbDevice otherNode(usbtest::tablet_device());
    ASSERT_EQ(otherNode.Publish("/dev/bus/usb/0/2"), B_OK);
    USBDevice other("/dev/bus/usb/0/2");
    ASSERT_EQ(other.InitCheck(), B_OK);
    // It sits at the same position as fInterrupt in a device built from the same tablet data, so
    // comparing indexes or addresses would not tell the two apart.
    const USBEndpoint* foreign = other.ConfigurationAt(0)->InterfaceAt(0)->EndpointAt(0);
    ASSERT_NE(foreign, nullptr);
    // Opening has already sent commands to both nodes. Cleared here, the records can only show
    // what the transfers below send.
    fNode->ClearCommands();
    otherNode.ClearCommands();

    uint8 buffer[8];
    EXPECT_EQ(fDevice->InterruptTransfer(nullptr, buffer, sizeof(buffer)), B_ERROR);
    EXPECT_EQ(fDevice->BulkTransfer(nullptr, buffer, sizeof(buffer)), B_ERROR);
    EXPECT_EQ(fDevice->InterruptTransfer(foreign, buffer, sizeof(buffer)), B_ERROR);
    EXPECT_EQ(fDevice->BulkTransfer(foreign, buffer, sizeof(buffer)), B_ERROR);
    EXPECT_TRUE(fNode->Commands().empty());
    EXPECT_TRUE(otherNode.Commands().empty());
}

TEST_F(DeviceRootTest, EndpointKindsAndFields) {
    struct Case {
        uint8 address;
        uint8 attributes;
        bool input, bulk, interrupt, isochronous;
    };
    // Bit 0x80 of the address means input, and the low two bits of the attributes give the kind:
    // 0x0d & 3 is 1, isochronous, and 0xfe & 3 is 2, bulk.
    const Case cases[] = {
        {0x81, 0x03, true, false, true, false},    // interrupt IN
        {0x02, 0x02, false, true, false, false},   // bulk OUT
        {0x83, 0x0d, true, false, false, true},    // isochronous IN, synchronous
        {0x00, 0x00, false, false, false, false},  // control: none of the three
        {0x8f, 0xfe, true, true, false, false},    // only the low two bits count
    };
    std::vector<sim::UsbEndpointData> endpoints;
    for (const Case& c : cases)
        endpoints.push_back(sim::make_endpoint(c.address, c.attributes, 0xffff, 9));
    sim::UsbDeviceData data;
    data.descriptor = sim::make_device_descriptor(1, 2, 1);
    data.configurations.push_back(
        sim::make_configuration(1, {sim::make_interface(0, 0xff, 0, 0, endpoints)}));
    sim::UsbDevice node(data);
    ASSERT_EQ(node.Publish("/dev/bus/usb/0/1"), B_OK);
    USBDevice device("/dev/bus/usb/0/1");
    ASSERT_EQ(device.InitCheck(), B_OK);
    // No configuration has been set: the endpoints can be read from the descriptors without one.
    const USBInterface* interface = device.ConfigurationAt(0)->InterfaceAt(0);

    for (uint32 i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "endpoint " << i);
        // Endpoints were added in the order of the cases, so one index serves both.
        const USBEndpoint* endpoint = interface->EndpointAt(i);
        ASSERT_NE(endpoint, nullptr);
        EXPECT_EQ(endpoint->IsInput(), c.input);
        // Output is simply the absence of the input bit, so the control endpoint at address 0x00
        // counts as output.
        EXPECT_EQ(endpoint->IsOutput(), !c.input);
        EXPECT_EQ(endpoint->IsBulk(), c.bulk);
        EXPECT_EQ(endpoint->IsInterrupt(), c.interrupt);
        EXPECT_EQ(endpoint->IsIsochronous(), c.isochronous);
        // All sixteen bits come back, neither masked nor turned negative.
        EXPECT_EQ(endpoint->MaxPacketSize(), 0xffff);
        EXPECT_EQ(endpoint->Interval(), 9);
    }
}

}  // namespace
