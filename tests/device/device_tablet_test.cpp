#include <gtest/gtest.h>
#include <stdlib.h>

#include <InputServerDevice.h>
#include <platform/InputServer.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SerialTablet.h"
#include "TabletDevice.h"
#include "test_support.h"

namespace {

// Keeps what the device registers and counts what it enqueues.
class RecordingServer : public platform::InputServer {
public:
    status_t RegisterDevices(BInputServerDevice*, input_device_ref** devices) override {
        std::lock_guard<std::mutex> lock(fLock);
        for (; *devices != nullptr; devices++)
            registered.push_back({(*devices)->name, (*devices)->type, (*devices)->cookie});
        return B_OK;
    }
    status_t EnqueueMessage(BInputServerDevice*, BMessage* message) override {
        std::lock_guard<std::mutex> lock(fLock);
        if (message->what == B_MOUSE_DOWN || message->what == B_MOUSE_UP) {
            int32 buttons = -1;
            message->FindInt32("buttons", &buttons);
            presses.push_back((message->what == B_MOUSE_DOWN ? "DOWN " : "UP ") +
                              std::to_string(buttons));
        }
        delete message;
        messages++;
        return B_OK;
    }
    int Messages() {
        std::lock_guard<std::mutex> lock(fLock);
        return messages;
    }
    // The button messages so far, as "DOWN 1" or "UP 0".
    std::vector<std::string> Presses() {
        std::lock_guard<std::mutex> lock(fLock);
        return presses;
    }

    struct Ref {
        std::string name;
        input_device_type type;
        void* cookie;
    };
    std::vector<Ref> registered;

private:
    std::mutex fLock;
    int messages = 0;
    std::vector<std::string> presses;
};

// A simulated Graphire at the default port of a private device root.
class DeviceWithTabletTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fDir.Path().empty());
        setenv("XDG_CONFIG_HOME", fDir.Path().c_str(), 1);
        ASSERT_TRUE(fTablet.IsValid());
        ASSERT_FALSE(fTablet.LinkUnder(fDir.Path()).empty());
        sim::PenPath path;
        path.LineTo(sim::PenSample(), 1).LineTo(sim::PenSample{500, 400, 0, 0}, 50);
        fTablet.SetPath(path.Samples(), sim::SerialTablet::PathEnd::kRepeat);
        platform::set_input_server(&fServer);
    }
    void TearDown() override {
        platform::set_input_server(nullptr);
        unsetenv("XDG_CONFIG_HOME");
    }

    platform::PrivateDir fDir{"test"};
    test_support::DeviceRoot fRoot{fDir.Path()};
    sim::SerialTablet fTablet{sim::kGraphire};
    RecordingServer fServer;
};

TEST_F(DeviceWithTabletTest, RegistersAPointingDeviceAndRunsItsThreads) {
    STabletDevice device;
    ASSERT_TRUE(STabletDevice::fValid);
    ASSERT_EQ(fServer.registered.size(), 1u);
    EXPECT_EQ(fServer.registered[0].name, "Tablet Device");
    EXPECT_EQ(fServer.registered[0].type, B_POINTING_DEVICE);
    EXPECT_EQ(fServer.registered[0].cookie, nullptr);

    ASSERT_EQ(device.Start("Tablet Device", nullptr), B_OK);
    // The event thread carries the device's name, the reader its own.
    EXPECT_EQ(find_thread("Tablet Device"), STabletDevice::fThread);
    EXPECT_NE(find_thread("tablet thread"), B_NAME_NOT_FOUND);
    EXPECT_TRUE(test_support::wait_until([&] { return fServer.Messages() > 3; }));

    EXPECT_EQ(device.Stop("Tablet Device", nullptr), B_OK);
    EXPECT_EQ(STabletDevice::fThread, -1);
    EXPECT_EQ(find_thread("Tablet Device"), B_NAME_NOT_FOUND);
    EXPECT_EQ(find_thread("tablet thread"), B_NAME_NOT_FOUND);
    EXPECT_EQ(device.Stop("Tablet Device", nullptr), B_OK);
    // "SP" is on the line once Stop returns; the tablet reads it in its own time.
    EXPECT_TRUE(test_support::wait_until([&] {
        std::vector<std::string> commands = fTablet.Commands();
        return !commands.empty() && commands.back() == "SP";
    }));
}

TEST_F(DeviceWithTabletTest, DeletingARunningDeviceEndsItsThreadsFirst) {
    auto device = std::make_unique<STabletDevice>();
    ASSERT_EQ(device->Start(nullptr, nullptr), B_OK);  // as a port switch starts it
    EXPECT_TRUE(test_support::wait_until([&] { return fServer.Messages() > 0; }));
    device.reset();  // no Stop first: the event thread must not outlive the tablet
    EXPECT_EQ(STabletDevice::fTablet, nullptr);
    EXPECT_EQ(STabletDevice::fThread, -1);
    EXPECT_EQ(find_thread("tablet thread"), B_NAME_NOT_FOUND);
}

// A pen held down when the device stops, or moves to another port, is released.
TEST_F(DeviceWithTabletTest, StopAndPortSwitchReleaseWhatIsHeld) {
    sim::PenSample pressed{500, 400, 400, 1};
    fTablet.SetPath({pressed}, sim::SerialTablet::PathEnd::kHold);
    using Strings = std::vector<std::string>;
    STabletDevice device;
    ASSERT_EQ(device.Start("Tablet Device", nullptr), B_OK);
    ASSERT_TRUE(test_support::wait_until([&] { return fServer.Presses().size() == 1; }));
    EXPECT_EQ(device.Stop("Tablet Device", nullptr), B_OK);
    EXPECT_EQ(fServer.Presses(), Strings({"DOWN 1", "UP 0"}));

    ASSERT_EQ(device.Start("Tablet Device", nullptr), B_OK);
    ASSERT_TRUE(test_support::wait_until([&] { return fServer.Presses().size() == 3; }));
    BMessage away('tblP');
    away.AddString("port", "/dev/ttyQ9");  // nothing there
    EXPECT_EQ(device.Control("Tablet Device", nullptr, '_set', &away), B_OK);
    EXPECT_FALSE(STabletDevice::fValid);
    EXPECT_EQ(fServer.Presses(), Strings({"DOWN 1", "UP 0", "DOWN 1", "UP 0"}));
}

// Woken by reports, the device runs, stops and switches ports as it does polling: the
// new tablet wakes the thread too, and nothing held is left without its release.
TEST_F(DeviceWithTabletTest, WokenByReportsItRunsStopsAndSwitchesPorts) {
    test_support::write_file(fDir.Path() + "/Tablet_Settings", "wake = report\n");
    sim::PenSample pressed{500, 400, 400, 1};
    fTablet.SetPath({pressed}, sim::SerialTablet::PathEnd::kHold);
    using Strings = std::vector<std::string>;
    STabletDevice device;
    ASSERT_EQ(STabletDevice::fWakeMode, WakeMode::kReport);
    ASSERT_EQ(device.Start("Tablet Device", nullptr), B_OK);
    ASSERT_TRUE(test_support::wait_until([&] { return fServer.Presses().size() == 1; }));
    EXPECT_EQ(device.Stop("Tablet Device", nullptr), B_OK);
    EXPECT_EQ(fServer.Presses(), Strings({"DOWN 1", "UP 0"}));

    // To the same port again: a new tablet, woken by reports as well.
    BMessage same('tblP');
    same.AddString("port", "/dev/ports/serial3");
    EXPECT_EQ(device.Control("Tablet Device", nullptr, '_set', &same), B_OK);
    ASSERT_TRUE(STabletDevice::fValid);
    ASSERT_TRUE(test_support::wait_until([&] { return fServer.Presses().size() == 3; }));
    BMessage away('tblP');
    away.AddString("port", "/dev/ttyQ9");  // nothing there
    EXPECT_EQ(device.Control("Tablet Device", nullptr, '_set', &away), B_OK);
    EXPECT_FALSE(STabletDevice::fValid);
    EXPECT_EQ(fServer.Presses(), Strings({"DOWN 1", "UP 0", "DOWN 1", "UP 0"}));
}

}  // namespace
