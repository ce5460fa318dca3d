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

    // The last adapter out takes the directories with it; the next one makes them anew.
    watch.Hold(port);
    waiting = WaitAsync(watch);
    std::filesystem::remove_all(Dev("serial"));
    unlink(Dev("ttyUSB3").c_str());
    EXPECT_EQ(Result(watch, waiting), Change::kGone);

    watch.Hold("");
    waiting = WaitAsync(watch);
    write_file(Dev("ttyUSB0"));
    std::filesystem::create_directories(Dev("serial/by-id"));
    std::filesystem::create_symlink("../../ttyUSB0",
                                    Dev("serial/by-id/usb-FTDI_FT232R-if00-port0"));
    EXPECT_EQ(Result(watch, waiting), Change::kArrived);
}

TEST_F(PortWatchTest, HeldNodeGoneEndsTheWaitAndAChangeBesideItDoesNot) {
    write_file(Dev("ttyUSB0"));
    PortWatch watch;
    watch.SetPort("/dev/ttyUSB0");
    watch.Hold("/dev/ttyUSB0");

    auto waiting = WaitAsync(watch);
    write_file(Dev("ttyUSB1"));
    chmod(Dev("ttyUSB0").c_str(), 0600);
    EXPECT_EQ(AfterWake(watch, waiting), Change::kWoken);

    waiting = WaitAsync(watch);
    unlink(Dev("ttyUSB0").c_str());
    EXPECT_EQ(Result(watch, waiting), Change::kGone);

    // Gone before the wait began: it says so at once.
    EXPECT_EQ(watch.Wait(), Change::kGone);
}

// A take that begins after the snapshot and fails (the node appeared while detection
// ran) leaves the node to arrive: the next Wait reports it at once.
TEST_F(PortWatchTest, NodeThatAppearsDuringATakeArrivesAfterIt) {
    PortWatch watch;
    watch.SetPort("/dev/ttyUSB0");
    watch.Snapshot();
    write_file(Dev("ttyUSB0"));  // while the add-on looked, too early to be found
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

    // Held, it goes; a tablet then comes back on a bus that was not there before.
    watch.Hold("/dev/bus/usb/001/004");
    waiting = WaitAsync(watch);
    unlink(Dev("bus/usb/001/004").c_str());
    EXPECT_EQ(Result(watch, waiting), Change::kGone);

    watch.Hold("");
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

}  // namespace
