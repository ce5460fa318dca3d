// The host's hot-plug thread over a private device root: when it has the tablet taken
// again (a loss of the tablet held, its port's node coming back), what it says while
// it waits, and what it never opens. The device is a stand-in that reports detection
// as the add-on does, finding a tablet where the test says one answers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>

#include "run/HotPlug.h"
#include "test_support.h"

namespace {

using host::HotPlug;
using Stage = platform::DetectionReport::Stage;
using test_support::wait_until;
using test_support::write_file;

platform::DetectionReport report(Stage stage, const std::string& port,
                                 const std::string& node = "") {
    platform::DetectionReport r;
    r.stage = stage;
    r.port = port;
    r.node = node;
    return r;
}

// Standard error as the hot-plug thread writes it, read by the test meanwhile.
class SharedText : public std::streambuf {
public:
    std::string Text() {
        std::lock_guard<std::mutex> lock(fLock);
        return fText;
    }
    size_t Count(const std::string& what) {
        std::string text = Text();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }

protected:
    int overflow(int c) override {
        if (c != EOF) {
            std::lock_guard<std::mutex> lock(fLock);
            fText.push_back(static_cast<char>(c));
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(fLock);
        fText.append(s, static_cast<size_t>(n));
        return n;
    }

private:
    std::mutex fLock;
    std::string fText;
};

class HotPlugTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(Dev("")); }
    void TearDown() override { hotPlug.Stop(); }

    std::string Dev(const std::string& name) const { return fRoot.Path() + "/dev/" + name; }

    // What the device does at a retake: detection on the port, which finds a tablet
    // when one answers and the port's node is there.
    void Take() {
        hotPlug.Detected(report(Stage::kChecking, port));
        if (answers && access(Dev(port.substr(5)).c_str(), F_OK) == 0)
            hotPlug.Detected(report(Stage::kFound, port, port));
        takes++;
    }
    // The session opened: the first detection, then the watch.
    void Open(const std::string& name, bool found) {
        port = name;
        hotPlug.Detected(report(Stage::kChecking, port));
        if (found)
            hotPlug.Detected(report(Stage::kFound, port, port));
        ASSERT_TRUE(hotPlug.Start([this] { Take(); }));
    }
    size_t Waiting() { return err.Count("quorvane: waiting for a tablet on " + port + "\n"); }

    platform::PrivateDir fRoot{"test"};
    test_support::DeviceRoot fDeviceRoot{fRoot.Path()};
    SharedText errText;
    std::ostream errStream{&errText};
    SharedText& err = errText;
    HotPlug hotPlug{errStream};
    std::string port;
    std::atomic<bool> answers{true};
    std::atomic<int> takes{0};
};

// Only a loss of the tablet held is taken again, at once: a loss reported for a node
// it no longer holds is a tablet replaced since.
TEST_F(HotPlugTest, LossOfTheTabletHeldIsTakenAgainAtOnce) {
    write_file(Dev("ttyUSB0"));
    Open("/dev/ttyUSB0", true);
    hotPlug.Detected(report(Stage::kLost, port, "/dev/ttyUSB1"));
    unlink(Dev("ttyUSB0").c_str());
    hotPlug.Detected(report(Stage::kLost, port, port));
    ASSERT_TRUE(wait_until([&] { return Waiting() == 1; })) << err.Text();
    EXPECT_EQ(hotPlug.Retakes(), 1);
    EXPECT_EQ(takes, 1);
}

// Held, the tablet's node is not watched: its reader tells a loss, and a node made
// again meanwhile (udev, another adapter) takes nothing.
TEST_F(HotPlugTest, NothingIsTakenWhileTheTabletIsHeld) {
    write_file(Dev("ttyUSB0"));
    Open("/dev/ttyUSB0", true);
    for (int i = 0; i < 5; i++) {
        unlink(Dev("ttyUSB0").c_str());
        write_file(Dev("ttyUSB0"));
        chmod(Dev("ttyUSB0").c_str(), 0600);
    }
    answers = false;
    hotPlug.Detected(report(Stage::kLost, port, port));
    ASSERT_TRUE(wait_until([&] { return Waiting() == 1; })) << err.Text();
    EXPECT_EQ(takes, 1) << "only the loss was taken again";
}

// A port named by its link under /dev/serial/by-id follows the adapter to whatever line
// the kernel gives it; each time the host begins to wait it says so, also after a take
// that found nothing.
TEST_F(HotPlugTest, ByIdPortFollowsItsAdapterAndEveryWaitIsSaid) {
    std::filesystem::create_directories(Dev("serial/by-id"));
    Open("/dev/serial/by-id/usb-Tablet-if00", false);
    ASSERT_TRUE(wait_until([&] { return Waiting() == 1; })) << err.Text();

    // Plugged in, it does not answer yet: taken, found nothing, waited for again.
    answers = false;
    write_file(Dev("ttyUSB3"));
    std::filesystem::create_symlink("../../ttyUSB3", Dev("serial/by-id/usb-Tablet-if00"));
    ASSERT_TRUE(wait_until([&] { return Waiting() == 2; })) << err.Text();
    EXPECT_GE(takes, 1);

    // Pulled out and put back as another line: taken, and found.
    answers = true;
    const int before = takes;
    unlink(Dev("serial/by-id/usb-Tablet-if00").c_str());
    unlink(Dev("ttyUSB3").c_str());
    write_file(Dev("ttyUSB4"));
    std::filesystem::create_symlink("../../ttyUSB4", Dev("serial/by-id/usb-Tablet-if00"));
    ASSERT_TRUE(wait_until([&] { return takes > before; }));
    // Held now: a loss is what takes it again.
    hotPlug.Detected(report(Stage::kLost, port, port));
    ASSERT_TRUE(wait_until([&] { return takes > before + 1; }));
    EXPECT_EQ(Waiting(), 2u) << "found again at once, no wait began: " << err.Text();
}

// A node made while a take the watch did not begin ran (the opening's, as the adapter
// is plugged in with the host starting; a port switch's), too late for that take, is
// taken once the watch begins: its first look must not take the node as seen.
TEST_F(HotPlugTest, NodeMadeDuringATakeOfOthersIsTaken) {
    Open("/dev/ttyUSB0", false);
    ASSERT_TRUE(wait_until([&] { return Waiting() == 1; })) << err.Text();
    port = "/dev/ttyUSB1";  // ctl port: its take finds no node, which comes just after
    hotPlug.Detected(report(Stage::kChecking, port));
    write_file(Dev("ttyUSB1"));
    hotPlug.Detected(report(Stage::kCannotOpen, port));
    ASSERT_TRUE(wait_until([&] { return takes == 1; })) << err.Text();
    hotPlug.Stop();

    HotPlug opening{errStream};
    port = "/dev/ttyUSB2";
    opening.Detected(report(Stage::kChecking, port));
    write_file(Dev("ttyUSB2"));
    opening.Detected(report(Stage::kCannotOpen, port));
    std::atomic<int> retakes{0};
    ASSERT_TRUE(opening.Start([&] { retakes++; }));
    EXPECT_TRUE(wait_until([&] { return retakes == 1; })) << err.Text();
    opening.Stop();
}

// A pseudo-terminal's number goes to the next terminal opened: its port is never
// opened by the watch, neither after a loss nor when its name appears. A switch to a
// port that comes back is watched again.
TEST_F(HotPlugTest, PseudoTerminalPortIsNeverTakenAgain) {
    std::filesystem::create_directories(Dev("pts"));
    write_file(Dev("pts/7"));
    Open("/dev/pts/7", true);
    unlink(Dev("pts/7").c_str());
    hotPlug.Detected(report(Stage::kLost, port, port));
    ASSERT_TRUE(wait_until([&] { return err.Count("the tablet on /dev/pts/7 is gone") == 1; }))
        << err.Text();
    write_file(Dev("pts/7"));  // another program's terminal

    // A switch while nothing is held, to another terminal and then to a line.
    hotPlug.Detected(report(Stage::kChecking, "/dev/pts/8"));
    ASSERT_TRUE(wait_until([&] { return err.Count("no tablet on /dev/pts/8") == 1; }))
        << err.Text();
    write_file(Dev("pts/8"));
    port = "/dev/ttyUSB0";
    hotPlug.Detected(report(Stage::kChecking, port));
    ASSERT_TRUE(wait_until([&] { return Waiting() == 1; })) << err.Text();
    EXPECT_EQ(takes, 0);
    EXPECT_EQ(hotPlug.Retakes(), 0);

    write_file(Dev("ttyUSB0"));
    EXPECT_TRUE(wait_until([&] { return takes == 1; }));
}

}  // namespace
