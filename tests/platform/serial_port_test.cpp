// BSerialPort over a pty: the test holds the master side, the port the slave.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <platform/Clock.h>

#include "SerialPort.h"
#include "test_support.h"

namespace {

template <typename F>
bool wait_until(F condition, std::chrono::seconds within = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Pty {
public:
    Pty() {
        fMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fMaster < 0 || grantpt(fMaster) != 0 || unlockpt(fMaster) != 0)
            return;
        char name[128];
        if (ptsname_r(fMaster, name, sizeof(name)) == 0)
            fSlave = name;
    }
    ~Pty() { HangUp(); }
    void HangUp() {
        if (fMaster >= 0)
            close(fMaster);
        fMaster = -1;
    }
    int Master() const { return fMaster; }
    const std::string& Slave() const { return fSlave; }
    void Write(const std::string& bytes) {
        ASSERT_EQ(write(fMaster, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string ReadSome(size_t count) {
        std::string got;
        wait_until([&] {
            char buffer[64];
            ssize_t n = read(fMaster, buffer, std::min(sizeof(buffer), count - got.size()));
            if (n > 0)
                got.append(buffer, static_cast<size_t>(n));
            return got.size() >= count;
        });
        return got;
    }

private:
    int fMaster = -1;
    std::string fSlave;
};

// A private device root, in use from Use() until the object goes.
class TempRoot {
public:
    // Makes root + path a symlink to target, with its directories.
    void Link(const std::string& path, const std::string& target) {
        std::string full = fDir.Path() + path;
        for (size_t slash = fDir.Path().size() + 1;
             (slash = full.find('/', slash)) != std::string::npos; slash++)
            mkdir(full.substr(0, slash).c_str(), 0700);
        ASSERT_EQ(symlink(target.c_str(), full.c_str()), 0) << full;
    }
    void Use() { setenv("QUORVANE_DEV_ROOT", fDir.Path().c_str(), 1); }
    const std::string& Path() const { return fDir.Path(); }

private:
    test_support::SavedEnv fSaved{"QUORVANE_DEV_ROOT"};  // put back after fDir is gone
    platform::PrivateDir fDir{"test"};
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(pty.Slave().empty());
        unsetenv("QUORVANE_DEV_ROOT");  // the slave's own path must stand as given
        port.SetDataRate(B_9600_BPS);
        port.SetFlowControl(0);
        port.SetBlocking(true);
        ASSERT_GT(port.Open(pty.Slave().c_str()), 0);
    }
    Pty pty;
    BSerialPort port;
};

TEST_F(SerialPortTest, OpensRawAtTheRequestedRate) {
    EXPECT_EQ(B_9600_BPS, 13);
    int fd = port.Open(pty.Slave().c_str());  // reopening closes the old descriptor first
    ASSERT_GT(fd, 0);
    termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);

    // A carriage return and a NUL arrive as they were sent, nothing is echoed.
    pty.Write(std::string("\r\0\n", 3));
    char bytes[3];
    port.SetTimeout(1000000);
    ASSERT_TRUE(wait_until([&] { return port.WaitingBytes() == 3; }));
    ASSERT_EQ(port.Read(bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), std::string("\r\0\n", 3));
    EXPECT_EQ(port.Write("SP\r", 3), 3);
    EXPECT_EQ(pty.ReadSome(3), "SP\r");
}

TEST_F(SerialPortTest, FlowControlMaskSelectsHardwareAndSoftware) {
    port.SetFlowControl(0x3);
    int fd = port.Open(pty.Slave().c_str());
    termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_NE(tio.c_iflag & IXON, 0u);
    port.SetFlowControl(0);
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(SerialPortTest, ReadWaitsOutTheTimeoutThenYieldsNoByte) {
    port.SetTimeout(50000);
    char c;
    bigtime_t start = platform::monotonic_time();
    EXPECT_EQ(port.Read(&c, 1), 0);
    EXPECT_GE(platform::monotonic_time() - start, 49000);

    pty.Write("x");
    port.SetTimeout(5000000);
    ASSERT_EQ(port.Read(&c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST_F(SerialPortTest, NonBlockingReadReturnsAtOnce) {
    port.SetTimeout(-1);  // would wait for ever if blocking
    port.SetBlocking(false);
    char c;
    EXPECT_EQ(port.Read(&c, 1), 0);
}

TEST_F(SerialPortTest, ClearInputDropsWhatIsPending) {
    pty.Write("abcdefg");
    ASSERT_TRUE(wait_until([&] { return port.WaitingBytes() == 7; }));
    port.ClearInput();
    EXPECT_EQ(port.WaitingBytes(), 0);
    port.SetTimeout(10000);
    char c;
    EXPECT_EQ(port.Read(&c, 1), 0);
}

// A read without a timeout ends when another thread cancels it, and only then; a
// cancel that came before a read leaves that read to wait as usual.
TEST_F(SerialPortTest, CancelEndsAReadThatWaitsWithoutTimeout) {
    port.SetTimeout(-1);
    std::atomic<bool> done{false};
    ssize_t got = -1;
    std::thread reader([&] {
        char c;
        got = port.Read(&c, 1);
        done = true;
    });
    // The cancel may come before the read has begun to wait: it is repeated, as a
    // reader's owner does, until the read is over.
    bool ended = wait_until(
        [&] {
            port.CancelRead();
            return done.load();
        },
        std::chrono::seconds(20));
    if (!ended)
        pty.Write("x");  // frees the reader, so the test fails instead of hanging
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(got, 0);

    port.SetTimeout(50000);
    char c;
    bigtime_t start = platform::monotonic_time();
    EXPECT_EQ(port.Read(&c, 1), 0);
    EXPECT_GE(platform::monotonic_time() - start, 49000);
    pty.Write("y");
    port.SetTimeout(5000000);
    ASSERT_EQ(port.Read(&c, 1), 1);
    EXPECT_EQ(c, 'y');
}

// After the other side hangs up every read fails, at once and with an error: no read
// waits out its timeout on a line that is gone, and none reads as a timeout.
TEST_F(SerialPortTest, ReadsAfterAHangUpFailAtOnce) {
    port.SetTimeout(5000000);
    pty.HangUp();
    char c;
    for (int i = 0; i < 3; i++) {
        bigtime_t start = platform::monotonic_time();
        EXPECT_LT(port.Read(&c, 1), 0) << "read " << i;
        EXPECT_LT(platform::monotonic_time() - start, 4000000) << "read " << i;
    }
    EXPECT_LT(port.Write("SP\r", 3), 0);
}

// A peer that stops reading fills the line's output queue; a write then gives up at its
// timeout instead of holding the caller for good.
TEST_F(SerialPortTest, WriteToAPeerThatStopsReadingGivesUpAtItsTimeout) {
    std::string flood(1 << 20, 'x');  // far more than the pty holds
    std::atomic<bool> done{false};
    ssize_t first = 0, second = 0;
    bigtime_t secondTook = 0;
    std::thread writer([&] {
        first = port.Write(flood.data(), flood.size());
        bigtime_t start = platform::monotonic_time();
        second = port.Write("SP\r", 3);
        secondTook = platform::monotonic_time() - start;
        done = true;
    });
    bool ended = wait_until([&] { return done.load(); }, std::chrono::seconds(20));
    if (!ended)
        pty.HangUp();  // frees the writer, so the test fails instead of hanging
    writer.join();
    ASSERT_TRUE(ended) << "a write to a full line never returned";
    EXPECT_GT(first, 0) << "what fitted was written";
    EXPECT_LT(first, static_cast<ssize_t>(flood.size()));
    EXPECT_EQ(second, B_TIMED_OUT);
    EXPECT_GE(secondTook, BSerialPort::kWriteTimeout - 1000);

    // Once the peer reads again, writes go through.
    ASSERT_TRUE(wait_until([&] {
        char buffer[4096];
        while (read(pty.Master(), buffer, sizeof(buffer)) > 0) {
        }
        return port.Write("ST\r", 3) == 3;
    }));
}

TEST(SerialPortOpen, FailsWithANegativeErrorAndTouchesNothing) {
    TempRoot root;
    BSerialPort port;
    EXPECT_LT(port.Open((root.Path() + "/missing").c_str()), 0);
    EXPECT_LT(port.Open(nullptr), 0);

    // Not a terminal: refused, and the file stays as it was.
    std::string file = root.Path() + "/plain";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_LT(port.Open(file.c_str()), 0);
    EXPECT_LT(port.Write("SP\r", 3), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    char c;
    EXPECT_LT(port.Read(&c, 1), 0);
    EXPECT_LT(port.WaitingBytes(), 0);
}

TEST(SerialPortOpen, DeviceNamesResolveUnderTheDeviceRoot) {
    Pty pty;
    ASSERT_FALSE(pty.Slave().empty());
    TempRoot root;
    root.Link("/dev/ports/serial3", pty.Slave());
    root.Use();
    BSerialPort port;
    EXPECT_GT(port.Open("/dev/ports/serial3"), 0);
    EXPECT_EQ(port.Write("~#\r", 3), 3);
    EXPECT_EQ(pty.ReadSome(3), "~#\r");
}

// The OS counts serial ports from 1, Linux from 0.
TEST(SerialPortOpen, MissingPortNameFallsBackToTheSerialLineBelowIt) {
    Pty pty;
    ASSERT_FALSE(pty.Slave().empty());
    TempRoot root;
    root.Link("/dev/ttyS2", pty.Slave());
    root.Use();
    BSerialPort port;
    EXPECT_GT(port.Open("/dev/ports/serial3"), 0);
    EXPECT_EQ(port.Write("ST\r", 3), 3);
    EXPECT_EQ(pty.ReadSome(3), "ST\r");
    EXPECT_LT(port.Open("/dev/ports/serial4"), 0);  // ttyS3 is not there
    EXPECT_LT(port.Open("/dev/ports/serial0"), 0);  // no line below the first
}

}  // namespace
