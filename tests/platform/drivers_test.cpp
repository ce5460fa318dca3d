/*
 * Checks that calls on a device node reach the driver installed for it. The fixture makes a device
 * root with two nodes, installs an EchoDriver on one and leaves the other unserved. The tests then
 * go through platform::open, ioctl, cancel_io and close, and read what the driver recorded. A
 * served descriptor goes through Open, then Control and Cancel, then Close, and Free comes last,
 * once no call is still running on it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include <platform/Drivers.h>
#include "test_support.h"

namespace {

// Answers every ioctl with what it was given, and counts the descriptor calls.
class EchoDriver : public platform::DeviceDriver {
public:
    status_t Open(const char* path, int fd, int mode, void** cookie) override {
        // Refusing comes before anything is recorded, so a refused open is not counted and sets no
        // cookie.
        if (refuseOpen)
            return B_PERMISSION_DENIED;
        lastPath = path;
        struct stat st;
        // The inode number identifies the node behind the descriptor whatever path was used. 0
        // stands for a failed fstat.
        nodeSeen = fstat(fd, &st) == 0 ? st.st_ino : 0;
        lastMode = mode;
        opened++;
        *cookie = this;
        return B_OK;
    }
    status_t Control(void* cookie, uint32 op, void* buffer, size_t length) override {
        EXPECT_EQ(cookie, this);
        lastOp = op;
        lastLength = length;
        // Parks the call inside the driver. It first reports that it has arrived, then waits for
        // the test to open the gate. The wait gives up gateLock meanwhile, which lets the test
        // take it.
        if (op == 'wait') {
            std::unique_lock<std::mutex> lock(gateLock);
            inControl = true;
            gateChanged.notify_all();
            gateChanged.wait(lock, [&] { return gateOpen; });
        }
        // Writing op + 1 proves that the caller's own buffer got here. A buffer must therefore
        // have room for a uint32.
        if (buffer != nullptr)
            *static_cast<uint32*>(buffer) = op + 1;
        return op == 'fail' ? B_IO_ERROR : B_OK;
    }
    void Cancel(void* cookie) override {
        EXPECT_EQ(cookie, this);
        cancelled++;
    }
    void Close(void*) override { closed++; }
    void Free(void*) override { freed++; }

    bool refuseOpen = false;
    std::string lastPath;  // as Open was given it
    ino_t nodeSeen = 0;    // the node behind the descriptor Open was given
    // Atomic because an ioctl may run on another thread while the test reads these.
    std::atomic<int> opened{0}, closed{0}, freed{0}, cancelled{0};
    std::atomic<int> lastMode{-1};
    std::atomic<uint32> lastOp{0};
    std::atomic<size_t> lastLength{0};

    // Guards inControl and gateOpen. One condition variable serves both directions, the driver's
    // arrival and the test's release.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool inControl = false;
    bool gateOpen = false;
};

class Drivers : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without a directory.
        ASSERT_FALSE(fRoot.empty());
        std::filesystem::create_directories(fRoot + "/dev/misc");
        std::ofstream(fRoot + "/dev/misc/served") << "";
        std::ofstream(fRoot + "/dev/misc/plain") << "";
        fDriver = std::make_shared<EchoDriver>();
        ASSERT_EQ(platform::install_device_driver("/dev/misc/served", fDriver), B_OK);
    }
    // Ends the registration with the test. The result is ignored because InstallAndUninstall has
    // already removed the driver by then.
    void TearDown() override { platform::uninstall_device_driver(fDriver.get()); }

    // The order matters: fRoot refers into fDir and fDeviceRoot is built from fRoot, so fDir must
    // be made first and destroyed last.
    platform::PrivateDir fDir{"test"};
    const std::string& fRoot = fDir.Path();
    test_support::DeviceRoot fDeviceRoot{fRoot};
    std::shared_ptr<EchoDriver> fDriver;
};

// Follows one driver through two descriptors, checking the path, node, mode, operation, length and
// buffer it is handed.
TEST_F(Drivers, IoctlReachesTheNodesDriver) {
    int fd = platform::open("/dev/misc/served", 2);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fDriver->lastMode.load(), 2);
    // The driver is told the node: its resolved path, and a descriptor of it.
    struct stat st;
    ASSERT_EQ(stat((fRoot + "/dev/misc/served").c_str(), &st), 0);
    EXPECT_EQ(fDriver->lastPath, fRoot + "/dev/misc/served");
    EXPECT_EQ(fDriver->nodeSeen, st.st_ino);
    uint32 word = 0;
    EXPECT_EQ(platform::ioctl(fd, 0x4000, &word, sizeof(word)), B_OK);
    EXPECT_EQ(word, 0x4001u);
    EXPECT_EQ(fDriver->lastLength.load(), sizeof(word));
    // The driver's own error comes back to the caller unchanged.
    EXPECT_EQ(platform::ioctl(fd, 'fail', &word, sizeof(word)), B_IO_ERROR);

    // Another name of the same node reaches the same driver.
    ASSERT_EQ(link((fRoot + "/dev/misc/served").c_str(), (fRoot + "/dev/misc/alias").c_str()), 0);
    // The alias is a hard link, so it shares the inode of the served node although the driver was
    // installed under another name. The doubled slash must not matter either.
    int alias = platform::open("/dev//misc/alias", 0);
    ASSERT_GE(alias, 0);
    EXPECT_EQ(platform::ioctl(alias, 7, nullptr, 0), B_OK);
    EXPECT_EQ(fDriver->lastOp.load(), 7u);

    EXPECT_EQ(platform::close(fd), B_OK);
    EXPECT_EQ(platform::close(alias), B_OK);
    // Each open is matched by its own Close and Free, even though both descriptors share one
    // driver.
    EXPECT_EQ(fDriver->opened.load(), 2);
    EXPECT_EQ(fDriver->closed.load(), 2);
    EXPECT_EQ(fDriver->freed.load(), 2);
}

TEST_F(Drivers, UnservedNodesAndUnknownDescriptors) {
    int fd = platform::open("/dev/misc/plain", 2);
    ASSERT_GE(fd, 0);
    uint32 word = 0;
    // A node without a driver opens normally, and only its ioctl is refused.
    EXPECT_EQ(platform::ioctl(fd, 0x1000, &word, sizeof(word)), B_DEV_INVALID_IOCTL);
    EXPECT_EQ(platform::close(fd), B_OK);
    // The first close made the platform forget the descriptor. Nothing was opened in between that
    // could have taken its number.
    EXPECT_EQ(platform::close(fd), B_BAD_VALUE);
    EXPECT_EQ(platform::ioctl(fd, 0x1000, &word, sizeof(word)), B_BAD_VALUE);

    EXPECT_LT(platform::open("/dev/misc/missing", 2), 0);
    // A descriptor that platform::open did not make is left alone.
    EXPECT_EQ(platform::close(STDERR_FILENO), B_BAD_VALUE);
    EXPECT_EQ(platform::ioctl(-1, 0x1000, &word, sizeof(word)), B_BAD_VALUE);
    EXPECT_EQ(fDriver->opened.load(), 0);
}

TEST_F(Drivers, CancelReachesTheDescriptorsDriver) {
    int fd = platform::open("/dev/misc/served", 2);
    ASSERT_GE(fd, 0);
    // Cancel is passed to the driver once and does not mark the descriptor, so the ioctl that
    // follows still works.
    EXPECT_EQ(platform::cancel_io(fd), B_OK);
    EXPECT_EQ(fDriver->cancelled.load(), 1);
    EXPECT_EQ(platform::ioctl(fd, 7, nullptr, 0), B_OK) << "later calls are served";
    platform::close(fd);
    EXPECT_EQ(platform::cancel_io(fd), B_BAD_VALUE);
    EXPECT_EQ(platform::cancel_io(STDERR_FILENO), B_BAD_VALUE);

    int plain = platform::open("/dev/misc/plain", 2);  // nothing can wait on it
    ASSERT_GE(plain, 0);
    EXPECT_EQ(platform::cancel_io(plain), B_OK);
    platform::close(plain);
    // Still 1: neither the closed descriptor, nor stderr, nor the plain node led to a driver.
    EXPECT_EQ(fDriver->cancelled.load(), 1);
}

TEST_F(Drivers, RefusedOpenLeavesNoDescriptor) {
    fDriver->refuseOpen = true;
    // The driver's error is returned in place of a descriptor. No cookie was made, so there is
    // nothing to free.
    EXPECT_EQ(platform::open("/dev/misc/served", 2), B_PERMISSION_DENIED);
    EXPECT_EQ(fDriver->freed.load(), 0);
}

TEST_F(Drivers, InstallAndUninstall) {
    // The node must exist before a driver can be installed on it, and a node takes one driver at a
    // time.
    EXPECT_EQ(platform::install_device_driver("/dev/misc/missing", fDriver), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(platform::install_device_driver("/dev/misc/served", std::make_shared<EchoDriver>()),
              B_NAME_IN_USE);

    int before = platform::open("/dev/misc/served", 2);
    ASSERT_GE(before, 0);
    // The driver is found by its address. A second removal finds nothing.
    EXPECT_EQ(platform::uninstall_device_driver(fDriver.get()), B_OK);
    EXPECT_EQ(platform::uninstall_device_driver(fDriver.get()), B_ENTRY_NOT_FOUND);

    int after = platform::open("/dev/misc/served", 2);
    ASSERT_GE(after, 0);
    // The driver is chosen when the node is opened. The descriptor opened after the removal has
    // none, while the earlier one goes on with the driver it got.
    EXPECT_EQ(platform::ioctl(after, 1, nullptr, 0), B_DEV_INVALID_IOCTL);
    EXPECT_EQ(platform::ioctl(before, 1, nullptr, 0), B_OK);  // keeps its driver
    platform::close(before);
    platform::close(after);
}

// Close tells the driver at once; the cookie is freed only when the call still
// running on the descriptor has returned.
TEST_F(Drivers, FreeWaitsForTheCallInFlight) {
    int fd = platform::open("/dev/misc/served", 2);
    ASSERT_GE(fd, 0);
    // std::launch::async forces a real thread. A deferred call would not start until get(), and
    // the wait below would time out.
    auto call =
        std::async(std::launch::async, [fd] { return platform::ioctl(fd, 'wait', nullptr, 0); });
    {
        // Closing has to wait until the ioctl is inside the driver. A close that came first would
        // make the ioctl fail with B_BAD_VALUE and never reach the gate.
        std::unique_lock<std::mutex> lock(fDriver->gateLock);
        ASSERT_TRUE(fDriver->gateChanged.wait_for(lock, std::chrono::seconds(10),
                                                  [&] { return fDriver->inControl; }));
    }
    EXPECT_EQ(platform::close(fd), B_OK);
    EXPECT_EQ(fDriver->closed.load(), 1);
    EXPECT_EQ(fDriver->freed.load(), 0);
    {
        // gateOpen changes under the lock so that the waiting call cannot miss it between testing
        // the flag and going to sleep.
        std::lock_guard<std::mutex> lock(fDriver->gateLock);
        fDriver->gateOpen = true;
        fDriver->gateChanged.notify_all();
    }
    EXPECT_EQ(call.get(), B_OK);
    // Checked right after the ioctl returned, so the cookie must be freed before that call hands
    // back its result.
    EXPECT_EQ(fDriver->freed.load(), 1);
}

}  // namespace
