// The host's watch of its port's node, over a private device root whose nodes come
// and go as plain files, links and directories.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "run/PortWatch.h"
#include "test_support.h"

namespace {

using host::PortWatch;
using Change = PortWatch::Change;
using test_support::write_file;

class PortWatchTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(Dev("")); }

    std::string Dev(const std::string& name) const { return fRoot.Path() + "/dev/" + name; }

    // Wait on a thread of its own, as the host's watch runs.
    std::future<Change> WaitAsync(PortWatch& watch) {
        return std::async(std::launch::async, [&watch] { return watch.Wait(); });
    }
    // The result of a Wait that must have ended; a Wait that does not end fails the
    // test after Wake frees it.
    static Change Result(PortWatch& watch, std::future<Change>& waiting) {
        if (waiting.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            watch.Wake();
            waiting.get();
            ADD_FAILURE() << "Wait did not end";
            return Change::kWoken;
        }
        return waiting.get();
    }
    // What Wait answers when only Wake should end it: every change made before is
    // queued already, and looked at before the wake-up.
    static Change AfterWake(PortWatch& watch, std::future<Change>& waiting) {
        watch.Wake();
        return Result(watch, waiting);
    }

    platform::PrivateDir fRoot{"test"};
    test_support::DeviceRoot fDeviceRoot{fRoot.Path()};
};

// An adapter plugged in: its line appears, and only that counts.
TEST_F(PortWatchTest, SerialLineArrivesWhenItsNodeAppears) {
    PortWatch watch;
    ASSERT_TRUE(watch.Ready(nullptr));
    watch.SetPort("/dev/ttyUSB0");
    EXPECT_FALSE(watch.Present());

    auto waiting = WaitAsync(watch);
    write_file(Dev("ttyUSB1"));  // another adapter
    write_file(Dev("ttyUSB0"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);
    EXPECT_TRUE(watch.Present());

    // Seen now: it does not arrive again by itself.
    waiting = WaitAsync(watch);
    write_file(Dev("ttyUSB2"));
    EXPECT_EQ(AfterWake(watch, waiting), Change::kWoken);
}

// A node there when watching begins has been tried; only a change of it arrives:
// udev granting it a moment after it appeared, or the node made again.
TEST_F(PortWatchTest, NodePresentAtTheStartArrivesOnlyWhenItChanges) {
    write_file(Dev("ttyACM0"));
    chmod(Dev("ttyACM0").c_str(), 0600);
    PortWatch watch;
    watch.SetPort("/dev/ttyACM0");

    auto waiting = WaitAsync(watch);
    EXPECT_EQ(AfterWake(watch, waiting), Change::kWoken);

    waiting = WaitAsync(watch);
    chmod(Dev("ttyACM0").c_str(), 0660);
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);

    waiting = WaitAsync(watch);
    unlink(Dev("ttyACM0").c_str());
    write_file(Dev("ttyACM0"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);
}

// /dev/serial/by-id exists only once udev has named a first adapter, and its link
// may be made before the line it points to.
TEST_F(PortWatchTest, ByIdLinkArrivesOnceItsDirectoriesItAndItsLineExist) {
    const std::string port = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
    PortWatch watch;
    watch.SetPort(port);

    auto waiting = WaitAsync(watch);
    std::filesystem::create_directories(Dev("serial/by-id"));
    std::filesystem::create_symlink("../../ttyUSB3",
                                    Dev("serial/by-id/usb-FTDI_FT232R-if00-port0"));
    EXPECT_EQ(AfterWake(watch, waiting), Change::kWoken) << "a link to nothing is no line";

    waiting = WaitAsync(watch);
    write_file(Dev("ttyUSB3"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);

    // The last adapter out takes the directories with it; the next one makes them anew,
    // and its line has another number.
    waiting = WaitAsync(watch);
    std::filesystem::remove_all(Dev("serial"));
    unlink(Dev("ttyUSB3").c_str());
    EXPECT_EQ(AfterWake(watch, waiting), Change::kWoken);

    waiting = WaitAsync(watch);
    write_file(Dev("ttyUSB0"));
    std::filesystem::create_directories(Dev("serial/by-id"));
    std::filesystem::create_symlink("../../ttyUSB0",
                                    Dev("serial/by-id/usb-FTDI_FT232R-if00-port0"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);
}

// Quiet: what happens beside the way to the port (other adapters, terminals, a
// directory of its own) is read and costs no look at the port's node.
TEST_F(PortWatchTest, ChangesBesideThePortCostNoLook) {
    std::filesystem::create_directories(Dev("serial/by-id"));
    std::filesystem::create_symlink("../../ttyUSB3", Dev("serial/by-id/usb-Tablet-if00"));
    PortWatch watch;
    watch.SetPort("/dev/serial/by-id/usb-Tablet-if00");
    const int looks = watch.Looks();
    auto waiting = WaitAsync(watch);
    std::filesystem::create_directories(Dev("pts"));
    for (int i = 0; i < 20; i++) {
        write_file(Dev("pts/" + std::to_string(i)));
        write_file(Dev("ttyUSB" + std::to_string(10 + i)));
        write_file(Dev("serial/by-id/usb-Other-" + std::to_string(i)));
        unlink(Dev("pts/" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(AfterWake(watch, waiting), Change::kWoken);
    EXPECT_EQ(watch.Looks() - looks, 1) << "only the look before the wait";

    // The link's target is on the way: it arrives.
    waiting = WaitAsync(watch);
    write_file(Dev("ttyUSB3"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);
}

// A take that fails while its node appears (made after the take's first look, too late
// for it) leaves the node to arrive, though the watch is armed after it: the next Wait
// reports it at once.
TEST_F(PortWatchTest, NodeThatAppearsDuringATakeArrivesAfterIt) {
    PortWatch::Nodes before = PortWatch::NodesOf("/dev/ttyUSB0");
    EXPECT_TRUE(before.empty());
    write_file(Dev("ttyUSB0"));
    PortWatch watch;
    watch.SetPort("/dev/ttyUSB0");
    watch.SetSeen(before);
    EXPECT_EQ(watch.Wait(), Change::kArrived);
}

// The original OS's name of a built-in line is watched as the line it opens.
TEST_F(PortWatchTest, OriginalPortNameIsWatchedAsItsLine) {
    EXPECT_EQ(host::serial_node("/dev/ports/serial3"), "/dev/ttyS2");
    EXPECT_EQ(host::serial_node("/dev/ttyUSB0"), "/dev/ttyUSB0");
    std::filesystem::create_directories(Dev("ports"));
    write_file(Dev("ports/serial3"));
    EXPECT_EQ(host::serial_node("/dev/ports/serial3"), "/dev/ports/serial3");

    PortWatch watch;
    watch.SetPort("/dev/ports/serial1");
    auto waiting = WaitAsync(watch);
    write_file(Dev("ttyS0"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);
}

// port = usb: a new node below /dev/bus/usb, on a bus that may itself be new, arrives
// when it is a tablet the driver takes; other devices do not.
TEST_F(PortWatchTest, UsbArrivesForANewTabletNodeOnly) {
    std::filesystem::create_directories(Dev("bus/usb/001"));
    write_file(Dev("bus/usb/001/001"));  // a root hub
    std::set<std::string> tablets = {"/dev/bus/usb/001/004", "/dev/bus/usb/002/002"};
    std::set<std::string> asked;
    PortWatch watch([&](const std::string& node) {
        asked.insert(node);
        return tablets.count(node) != 0;
    });
    watch.SetPort("usb");
    EXPECT_TRUE(watch.Present());

    auto waiting = WaitAsync(watch);
    write_file(Dev("bus/usb/001/003"));  // a keyboard
    EXPECT_EQ(AfterWake(watch, waiting), Change::kWoken);
    EXPECT_EQ(asked, (std::set<std::string>{"/dev/bus/usb/001/003"}))
        << "only the new node is opened";

    waiting = WaitAsync(watch);
    write_file(Dev("bus/usb/001/004"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);

    // Taken, it goes; a tablet then comes back on a bus that was not there before.
    watch.Disarm();
    unlink(Dev("bus/usb/001/004").c_str());
    waiting = WaitAsync(watch);
    std::filesystem::create_directories(Dev("bus/usb/002"));
    write_file(Dev("bus/usb/002/002"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);
}

// A port switched while waiting: the new port's nodes are watched, the old one's not.
TEST_F(PortWatchTest, SwitchedPortIsWatchedInstead) {
    PortWatch watch;
    watch.SetPort("/dev/ttyUSB0");
    watch.SetPort("/dev/ttyACM0");
    auto waiting = WaitAsync(watch);
    write_file(Dev("ttyUSB0"));
    EXPECT_EQ(AfterWake(watch, waiting), Change::kWoken);
    waiting = WaitAsync(watch);
    write_file(Dev("ttyACM0"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);
}

// Only what can be a device coming back is watched; a pseudo-terminal's number goes
// to the next terminal opened.
TEST(PortComesBack, OnlyLinesThatAreADeviceComingBack) {
    for (const char* port :
         {"usb", "USB", "/dev/ttyUSB0", "/dev/ttyACM12", "/dev/ttyS0", "/dev/ttyAMA1",
          "/dev/ports/serial3", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
          "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"})
        EXPECT_TRUE(host::port_comes_back(port)) << port;
    for (const char* port :
         {"/dev/pts/3", "/dev/pts/ptmx", "/dev/tty", "/dev/tty1", "/dev/ttyUSB", "/dev/ttyUSB0x",
          "/dev/console", "/dev/serial/", "/tmp/ttyUSB0", "ttyUSB0", "", "usb0"})
        EXPECT_FALSE(host::port_comes_back(port)) << port;
}

}  // namespace
