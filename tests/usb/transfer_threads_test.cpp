// A reader waiting in an interrupt transfer, as the tablet's reader thread does,
// while other threads use the same device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <thread>

#include "USBKit.h"
#include "UsbTestSupport.h"

using usbtest::DeviceRootTest;

namespace {

const bigtime_t kDeadline = 10000000;  // generous: only a broken wait ever reaches it

class WaitingReader : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        fNode = std::make_unique<sim::UsbDevice>(usbtest::tablet_device());
        ASSERT_EQ(fNode->Publish("/dev/bus/usb/0/1"), B_OK);
        fDevice = std::make_unique<USBDevice>("/dev/bus/usb/0/1");
        ASSERT_EQ(fDevice->InitCheck(), B_OK);
        ASSERT_EQ(fDevice->SetConfiguration(fDevice->ConfigurationAt(0)), B_OK);
        fEndpoint = fDevice->ActiveConfiguration()->InterfaceAt(0)->EndpointAt(0);
        ASSERT_NE(fEndpoint, nullptr);
    }

    // Starts a reader and returns once it waits inside the driver.
    std::future<int32> StartReader() {
        auto reader = std::async(std::launch::async, [this] {
            return fEndpoint->InterruptTransfer(fReport, sizeof(fReport));
        });
        EXPECT_TRUE(fNode->WaitForWaitingTransfers(1, kDeadline));
        return reader;
    }

    std::unique_ptr<sim::UsbDevice> fNode;
    std::unique_ptr<USBDevice> fDevice;
    const USBEndpoint* fEndpoint = nullptr;
    uint8 fReport[8] = {};
};

TEST_F(WaitingReader, ControlTransferWhileAReaderWaits) {
    std::future<int32> reader = StartReader();
    EXPECT_EQ(fDevice->ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(fNode->WaitingTransfers(), 1);

    fNode->QueueReport(0x81, {0xe0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(reader.get(), 8);
    EXPECT_EQ(fReport[0], 0xe0);
    EXPECT_EQ(fNode->ControlRequests().size(), 1u);
}

TEST_F(WaitingReader, ReleasedReaderFails) {
    std::future<int32> reader = StartReader();
    fNode->ReleaseTransfers();
    EXPECT_EQ(reader.get(), B_ERROR);

    // Only the transfers waiting at the time were released.
    fNode->QueueReport(0x81, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(fEndpoint->InterruptTransfer(fReport, sizeof(fReport)), 8);
}

// A cancel ends the transfers waiting on that device then, and only those.
TEST_F(WaitingReader, CancelledReaderFailsAndLaterTransfersAreServed) {
    USBDevice other("/dev/bus/usb/0/1");  // the same node, a descriptor of its own
    ASSERT_EQ(other.InitCheck(), B_OK);
    std::future<int32> reader = StartReader();
    other.CancelTransfers();
    fDevice->ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr);  // a round trip after it
    EXPECT_EQ(fNode->WaitingTransfers(), 1) << "another descriptor's cancel";
    fDevice->CancelTransfers();
    EXPECT_EQ(reader.get(), B_ERROR);

    fNode->QueueReport(0x81, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(fEndpoint->InterruptTransfer(fReport, sizeof(fReport)), 8);
    fDevice->Release();
    fDevice->CancelTransfers();  // with no node open: nothing to do
}

TEST_F(WaitingReader, RemovalReleasesTheReaderAndTheNodeGoes) {
    std::future<int32> reader = StartReader();
    fNode->Remove();
    EXPECT_EQ(reader.get(), B_ERROR);

    struct stat st;
    EXPECT_NE(stat(Real("/dev/bus/usb/0/1").c_str(), &st), 0);
    EXPECT_EQ(fDevice->ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), B_ERROR);
    EXPECT_EQ(fEndpoint->InterruptTransfer(fReport, sizeof(fReport)), B_ERROR);
}

TEST_F(WaitingReader, TimedOutTransferMovesNothing) {
    fNode->Modify([](sim::UsbDeviceData& d) { d.transferTimeout = 1000; });
    EXPECT_EQ(fEndpoint->InterruptTransfer(fReport, sizeof(fReport)), 0);
}

// A descriptor's own timeout takes the place of the device's wait, both ways: a reader
// that asked for no bound waits past the device's millisecond until it is cancelled.
TEST_F(WaitingReader, TransferTimeoutOfTheDescriptorReplacesTheDevicesWait) {
    fNode->Modify([](sim::UsbDeviceData& d) { d.transferTimeout = 1000; });
    ASSERT_EQ(fDevice->SetTransferTimeout(-1), B_OK);
    std::future<int32> reader = StartReader();
    // A wait the device bounded would be over long before this.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    fDevice->CancelTransfers();
    EXPECT_EQ(reader.get(), B_ERROR);

    fNode->Modify([](sim::UsbDeviceData& d) { d.transferTimeout = -1; });
    ASSERT_EQ(fDevice->SetTransferTimeout(1000), B_OK);
    EXPECT_EQ(fEndpoint->InterruptTransfer(fReport, sizeof(fReport)), 0);

    fDevice->Release();
    EXPECT_EQ(fDevice->SetTransferTimeout(-1), B_NO_INIT);
}

// Several readers and controllers at once, for the thread sanitizer's sake.
TEST_F(WaitingReader, ManyThreadsOnOneDevice) {
    const int kReports = 200;
    std::thread reader([this] {
        for (int i = 0; i < kReports; i++) {
            uint8 report[8];
            EXPECT_EQ(fEndpoint->InterruptTransfer(report, sizeof(report)), 8);
        }
    });
    std::thread controller([this] {
        for (int i = 0; i < kReports; i++)
            EXPECT_EQ(fDevice->ControlTransfer(0x21, 0x0B, 1, 0, 0, nullptr), 0);
    });
    for (int i = 0; i < kReports; i++)
        fNode->QueueReport(0x81, sim::Bytes(8, static_cast<uint8>(i)));
    reader.join();
    controller.join();
    EXPECT_EQ(fNode->ControlRequests().size(), static_cast<size_t>(kReports));
}

}  // namespace
