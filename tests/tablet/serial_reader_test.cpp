// The serial reader: sync search, hand-over, its pause, and ending it.
#include <fcntl.h>
#include <platform/Clock.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "serial_fixture.h"

namespace {

using serialtest::concat;
using serialtest::NoDeviceRoot;
using serialtest::TestTablet;

using Bytes = std::array<uint8, 7>;

constexpr bigtime_t kReaderPause = 10000;

sim::PenSample at_x(int32 x) {
    sim::PenSample s;
    s.x = x;
    s.y = 200;
    s.pressure = 100;
    return s;
}

Bytes packet_at(int32 x) {
    return sim::encode_packet(sim::kUD, at_x(x));
}

// The tip pressed at x.
Bytes pressed_at(int32 x) {
    sim::PenSample s = at_x(x);
    s.buttons = 1;
    return sim::encode_packet(sim::kUD, s);
}

// A UD tablet (no jitter filter, so decoded x is the x sent), detected and ready.
class SerialReader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.IsValid());
        sim.SetByteRate(0);  // the tests send their own bytes, at once
        ASSERT_TRUE(tablet.Init());
    }
    // Waits for the reader to hand over the packet at x, then decodes it.
    bool DecodesX(int32 x) {
        return test_support::wait_until([&] { return tablet.Packet() == packet_at(x); }) &&
               tablet.Update() == 0 && tablet.X() == x;
    }
    // Stops the tablet on another thread; false if it does not end in good time.
    bool StopEnds() {
        auto stopped = std::async(std::launch::async, [this] { tablet.Stop(); });
        return stopped.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    }

    // A line that fails for good is closed as soon as the tablet counts as gone, so
    // that its name is free when the adapter comes back, and the host is told. Stop
    // then writes nothing to it.
    void ExpectTheHungUpLineClosed() {
        serialtest::DetectionCapture detections;
        const std::string line = sim.SlavePath();
        struct stat st;
        ASSERT_EQ(stat(line.c_str(), &st), 0);
        const dev_t node = st.st_rdev;  // the pty's node goes with its peer
        ASSERT_TRUE(holds(node));
        tablet.Start();
        sim.Send(concat({pressed_at(50)}));
        ASSERT_TRUE(test_support::wait_until([&] { return tablet.HandedOver() > 0; }));
        sim.HangUp();
        EXPECT_TRUE(test_support::wait_until([&] { return !holds(node); }));
        EXPECT_EQ(detections.Reports(), (std::vector<std::string>{"lost " + line + " at " + line}));
        EXPECT_TRUE(StopEnds());
        EXPECT_EQ(detections.Reports().size(), 1u) << "no command is written to the closed line";
    }
    // Whether a descriptor of this process is open on the character device node.
    static bool holds(dev_t node) {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            struct stat st;
            if (stat(fd.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == node)
                return true;
        }
        return false;
    }

    NoDeviceRoot noRoot;
    sim::SerialTablet sim{sim::kUD};
    TestTablet tablet{sim.SlavePath().c_str()};
};

TEST_F(SerialReader, HungUpLineIsClosedAtOnce) {
    ExpectTheHungUpLineClosed();
}

TEST_F(SerialReader, SkipsNoiseAndLeavesTheNextSyncForTheNextPass) {
    tablet.SetRunning(true);
    sim.Send({0x12, 0x34, 0xE1, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xE2, 0x01, 0x02, 0x03, 0x04,
              0x05, 0x06});
    ASSERT_TRUE(tablet.SerialFill());
    EXPECT_EQ(tablet.ReadBuffer(), (Bytes{0xE1, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
    ASSERT_TRUE(tablet.SerialFill());
    EXPECT_EQ(tablet.ReadBuffer(), (Bytes{0xE2, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
    tablet.SetRunning(false);
}

// A packet cut short anywhere is dropped at the next sync byte: the packet after it
// comes whole, never made of two packets' bytes.
TEST_F(SerialReader, CutPacketsAreDroppedAtTheNextSync) {
    tablet.SetRunning(true);
    Bytes cut = packet_at(111);
    for (size_t offset = 0; offset <= cut.size(); offset++) {
        std::vector<uint8> bytes = {0x05};  // noise before it
        bytes.insert(bytes.end(), cut.begin(), cut.begin() + static_cast<long>(offset));
        std::vector<uint8> whole = concat({packet_at(200), packet_at(201)});
        bytes.insert(bytes.end(), whole.begin(), whole.end());
        sim.Send(bytes);
        if (offset == cut.size()) {
            ASSERT_TRUE(tablet.SerialFill());
            EXPECT_EQ(tablet.ReadBuffer(), cut);  // not cut at all
        }
        ASSERT_TRUE(tablet.SerialFill());
        EXPECT_EQ(tablet.ReadBuffer(), packet_at(200)) << "cut after " << offset;
        ASSERT_TRUE(tablet.SerialFill());
        EXPECT_EQ(tablet.ReadBuffer(), packet_at(201)) << "cut after " << offset;
    }
    tablet.SetRunning(false);
}

// Bytes arriving one at a time at 9600 baud, with noise between the packets, while
// the owner decodes as often as it likes: each packet arrives whole, from the first,
// and nothing else is handed over.
TEST_F(SerialReader, BytesAtTheLinesPaceMakeWholePackets) {
    sim.SetByteRate(960);
    tablet.Start();
    for (int32 x = 300; x < 304; x++) {
        Bytes p = packet_at(x);
        for (uint8 byte : p)
            sim.Send({byte});
        sim.Send({0x11});
        ASSERT_TRUE(test_support::wait_until([&] {
            tablet.Update();
            return tablet.X() == x;
        })) << "packet at "
            << x;
    }
    EXPECT_EQ(tablet.HandedOver(), 4u);
    EXPECT_TRUE(StopEnds());
}

// Packets arriving at the line's pace while the owner decodes as fast as it can, so
// that a flush of the port, if there were one, would land while a packet is half
// read: every packet decoded is one that was sent.
TEST_F(SerialReader, PacketsStayWholeWhileTheOwnerDecodes) {
    sim.SetByteRate(960);
    std::vector<sim::PenSample> path;
    for (int32 x = 1000; x < 1040; x++)
        path.push_back(at_x(x));
    tablet.Start();
    sim.SetPath(path);
    std::set<int32> seen;
    while (sim.PacketsSent() < path.size()) {
        tablet.Update();
        seen.insert(tablet.X());
    }
    ASSERT_TRUE(test_support::wait_until([&] {
        tablet.Update();
        seen.insert(tablet.X());
        return tablet.X() == 1039;
    }));
    for (int32 x : seen)
        EXPECT_TRUE(x == 0 || (x >= 1000 && x < 1040)) << "decoded x " << x;
    EXPECT_TRUE(StopEnds());
}

TEST_F(SerialReader, PacketArrivingInPiecesIsCompleted) {
    tablet.SetRunning(true);
    Bytes p = packet_at(777);
    std::future<bool> filled =
        std::async(std::launch::async, [this] { return tablet.SerialFill(); });
    sim.Send({0x05, p[0], p[1], p[2]});
    ASSERT_TRUE(sim.WaitForIdle(5000000));
    sim.Send({p[3], p[4], p[5], p[6]});
    ASSERT_TRUE(filled.get());
    EXPECT_EQ(tablet.ReadBuffer(), p);
    tablet.SetRunning(false);
}

TEST_F(SerialReader, HandsTheNewestPacketToUpdate) {
    tablet.Start();
    ASSERT_TRUE(sim.WaitForCommands(4, 5000000));  // "ST" after the detection's three
    EXPECT_EQ(sim.Commands().back(), "ST");
    sim.Send(concat({packet_at(300)}));
    EXPECT_TRUE(DecodesX(300));
    sim.Send(concat({packet_at(301), packet_at(302)}));
    EXPECT_TRUE(DecodesX(302));
    ASSERT_TRUE(StopEnds());
    ASSERT_TRUE(sim.WaitForCommands(5, 5000000));
    EXPECT_EQ(sim.Commands().back(), "SP");
}

// Writes standard output into a file while it lives.
class StdoutCapture {
public:
    StdoutCapture() {
        char path[] = "/tmp/quorvane-stdout-XXXXXX";
        int fd = mkstemp(path);
        fPath = path;
        fflush(stdout);
        fSaved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutCapture() {
        fflush(stdout);
        dup2(fSaved, STDOUT_FILENO);
        close(fSaved);
        unlink(fPath.c_str());
    }
    int Count(const std::string& line) {
        fflush(stdout);
        std::ifstream in(fPath);
        std::string got;
        int count = 0;
        while (std::getline(in, got))
            count += (got + "\n" == line) ? 1 : 0;
        return count;
    }

private:
    std::string fPath;
    int fSaved = -1;
};

// Each pass tries the lock once: with the lock held elsewhere, two packets sent back to
// back show up as two passes, each dropping its packet with the message on stdout.
TEST_F(SerialReader, BackToBackPacketsTakeTwoPassesAndAMissedLockDropsOne) {
    const std::string kMissed = "Tablet::SerialThread: Couldn't get lock in thread\n";
    tablet.Start();
    sim.Send(concat({packet_at(100)}));
    ASSERT_TRUE(DecodesX(100));
    {
        StdoutCapture out;
        tablet.Locker()->Lock();
        sim.Send(concat({packet_at(101), packet_at(102)}));
        EXPECT_TRUE(test_support::wait_until([&] { return out.Count(kMissed) >= 2; }));
        EXPECT_EQ(tablet.Packet(), packet_at(100));  // the old packet stays
        tablet.Locker()->Unlock();

        sim.Send(concat({packet_at(103)}));
        EXPECT_TRUE(DecodesX(103));
        ASSERT_TRUE(StopEnds());
        EXPECT_EQ(out.Count(kMissed), 2);
    }
}

// Counts the reader's pauses; sleeps for real otherwise.
class PauseCounter : public platform::Clock {
public:
    bigtime_t Now() override { return platform::monotonic_time(); }
    void Sleep(bigtime_t microseconds) override {
        if (microseconds == kReaderPause)
            fPauses++;
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
    int Pauses() const { return fPauses.load(); }

private:
    std::atomic<int> fPauses{0};
};

class ClockInstalled {
public:
    explicit ClockInstalled(platform::Clock* clock) { platform::set_clock(clock); }
    ~ClockInstalled() { platform::set_clock(nullptr); }
};

// A lone packet is followed by the pause; while a complete packet already waits in
// the port the pause is skipped, so a backlog drains at once and the newest packet is
// the one decoded.
TEST_F(SerialReader, PausesOnlyWhenNoPacketWaits) {
    PauseCounter counter;
    ClockInstalled installed(&counter);
    struct StopFirst {
        Tablet& tablet;
        ~StopFirst() { tablet.Stop(); }  // the reader must not outlive the clock
    } stopFirst{tablet};
    {
        tablet.Start();
        for (int i = 0; i < 3; i++) {
            sim.Send(concat({packet_at(400 + i)}));
            ASSERT_TRUE(test_support::wait_until([&] { return counter.Pauses() == i + 1; }))
                << "packet " << i;
        }
        EXPECT_TRUE(DecodesX(402));

        // A backlog, as when the line outruns the pause.
        const int kBacklog = 40;
        std::vector<uint8> burst;
        for (int i = 0; i < kBacklog; i++) {
            Bytes p = packet_at(1000 + i);
            burst.insert(burst.end(), p.begin(), p.end());
        }
        sim.Send(burst);
        EXPECT_TRUE(DecodesX(1000 + kBacklog - 1));
        EXPECT_TRUE(test_support::wait_until([&] { return counter.Pauses() >= 4; }));
        // One pause after the last of the backlog; a pause per packet would be 40.
        EXPECT_LE(counter.Pauses() - 3, 3);
        EXPECT_EQ(tablet.Port()->WaitingBytes(), 0);
        ASSERT_TRUE(StopEnds());
    }
}

TEST_F(SerialReader, StopEndsTheReaderWhileTheTabletIsSilent) {
    sim.SetSilent(true);
    tablet.Start();
    ASSERT_GT(tablet.ReaderThread(), 0);
    // Stop waits on the reader, which gives up on each read after its 100 ms timeout.
    ASSERT_TRUE(StopEnds());
    EXPECT_EQ(tablet.ReaderThread(), -1);
    ASSERT_TRUE(sim.WaitForCommands(5, 5000000));
    EXPECT_EQ(sim.Commands().back(), "SP");
}

// The kernel's id of the thread of this process with that name, -1 when none.
long os_thread_named(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string got;
        if (std::getline(comm, got) && got == name)
            return std::stol(task.path().filename().string());
    }
    return -1;
}

// A tablet unplugged mid-stream: its line fails for good, so the reader ends rather
// than retry it (nothing left to spin), what was pressed is released, and Stop ends.
TEST_F(SerialReader, HangUpEndsTheReaderAndReleasesWhatWasPressed) {
    tablet.Start();
    sim.Send(concat({pressed_at(50)}));
    ASSERT_TRUE(test_support::wait_until([&] {
        tablet.Update();
        return tablet.Buttons() == 1;
    }));
    ASSERT_GT(os_thread_named("tablet thread"), 0);
    sim.HangUp();
    EXPECT_TRUE(test_support::wait_until([] { return os_thread_named("tablet thread") < 0; }));

    // The line is gone: the tablet is out of reach with nothing pressed.
    EXPECT_TRUE(test_support::wait_until([&] {
        tablet.Update();
        return tablet.Buttons() == 0 && !tablet.Proximity() && tablet.Pressure() == 0.0f;
    }));
    EXPECT_EQ(tablet.X(), 50);
    EXPECT_TRUE(StopEnds());
}

// Once stopped, the tablet holds nothing pressed, so its owner can send the releases.
TEST_F(SerialReader, StopReleasesWhatIsHeld) {
    tablet.Start();
    sim.Send(concat({pressed_at(70)}));
    ASSERT_TRUE(test_support::wait_until([&] {
        tablet.Update();
        return tablet.Buttons() == 1 && tablet.Proximity();
    }));
    ASSERT_TRUE(StopEnds());
    EXPECT_EQ(tablet.Update(), 0);
    EXPECT_EQ(tablet.Buttons(), 0);
    EXPECT_FALSE(tablet.Proximity());
    EXPECT_EQ(tablet.X(), 70);  // the pen is where it was
}

// Takes one release of the semaphore once there is one; false if none comes.
bool released(sem_id sem) {
    return test_support::wait_until(
        [&] { return acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0) == B_OK; });
}

// A thread's voluntary context switches, from /proc: how often it went to sleep.
long context_switches(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// A thread's read() calls so far, from /proc (its "syscr").
long read_calls(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/io");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("syscr:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// The reader of an owner woken by reports (wake = report).
class SerialReportReader : public SerialReader {
protected:
    void SetUp() override {
        SerialReader::SetUp();
        wake = create_sem(0, "reports");
        tablet.WakeOnReport(wake);
    }
    void TearDown() override {
        tablet.Stop();
        delete_sem(wake);
    }
    sem_id wake = -1;
};

TEST_F(SerialReportReader, HungUpLineIsClosedAtOnce) {
    ExpectTheHungUpLineClosed();
}

// Each packet handed over releases the owner once, and each Update takes one packet,
// so packets that came together still become state one by one.
TEST_F(SerialReportReader, OneReleaseForEachPacketAndOneUpdateForEach) {
    tablet.Start();
    EXPECT_FALSE(tablet.ReportWaiting());
    sim.Send(concat({packet_at(300), packet_at(301), packet_at(302)}));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(released(wake)) << "packet " << i;
    for (int32 x = 300; x <= 302; x++) {
        EXPECT_TRUE(tablet.ReportWaiting());
        EXPECT_EQ(tablet.Update(), 0);
        EXPECT_EQ(tablet.X(), x);
    }
    EXPECT_FALSE(tablet.ReportWaiting());
    EXPECT_EQ(acquire_sem_etc(wake, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);

    // Stopped, the tablet is news once more: it holds nothing any longer.
    ASSERT_TRUE(StopEnds());
    EXPECT_TRUE(released(wake));
    EXPECT_TRUE(tablet.ReportWaiting());
    tablet.Update();
    EXPECT_FALSE(tablet.Proximity());
    EXPECT_FALSE(tablet.ReportWaiting());
}

// A backlog the owner cannot work off one packet a pass, as from a flood, is taken
// whole: the newest packet is the state, and nothing is left behind.
TEST_F(SerialReportReader, BacklogBeyondTheLimitIsTakenWhole) {
    tablet.Start();
    const int kBacklog = static_cast<int>(Tablet::kReportsBehind) + 8;
    std::vector<uint8> burst;
    for (int i = 0; i < kBacklog; i++) {
        Bytes p = packet_at(1000 + i);
        burst.insert(burst.end(), p.begin(), p.end());
    }
    sim.Send(burst);
    ASSERT_TRUE(test_support::wait_until([&] { return tablet.HandedOver() == 1u * kBacklog; }));
    tablet.Update();
    EXPECT_EQ(tablet.X(), 1000 + kBacklog - 1);
    EXPECT_FALSE(tablet.ReportWaiting());
}

// Waiting for bytes without a timeout, the reader of a silent tablet never wakes, and
// Stop still ends it at once.
TEST_F(SerialReportReader, SilentTabletWakesNothingAndStopEndsTheWait) {
    sim.SetSilent(true);
    tablet.Start();
    long reader = -1;
    ASSERT_TRUE(test_support::wait_until([&] {
        reader = os_thread_named("tablet thread");
        return reader > 0;
    }));
    // Asleep, and no longer going to sleep and waking by turns.
    long before = -1;
    ASSERT_TRUE(test_support::wait_until([&] {
        long now = context_switches(reader);
        bool settled = now == before;
        before = now;
        if (!settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return settled;
    }));
    // A reader with the polling reader's 100 ms timeout would wake twice in this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(context_switches(reader), before);
    EXPECT_TRUE(StopEnds());
    EXPECT_EQ(tablet.ReaderThread(), -1);
    ASSERT_TRUE(sim.WaitForCommands(5, 5000000));
    EXPECT_EQ(sim.Commands().back(), "SP");
}

// Woken by reports, the reader waits without a timeout: a hang-up ends that wait, the
// loss wakes the owner at once, and the reader ends rather than retry the line.
TEST_F(SerialReportReader, HangUpWakesTheOwnerAndEndsTheReader) {
    tablet.Start();
    sim.Send(concat({pressed_at(50)}));
    ASSERT_TRUE(released(wake));
    tablet.Update();
    ASSERT_EQ(tablet.Buttons(), 1);
    sim.HangUp();

    // Gone: the owner is woken for the releases.
    EXPECT_TRUE(released(wake));
    tablet.Update();
    EXPECT_EQ(tablet.Buttons(), 0);
    EXPECT_FALSE(tablet.Proximity());
    EXPECT_TRUE(test_support::wait_until([] { return os_thread_named("tablet thread") < 0; }));
    EXPECT_TRUE(StopEnds());
}

// The reader takes what the line holds in a read, not a byte a read: a burst of
// packets costs a few reads, not one a byte.
TEST_F(SerialReportReader, ReadsWhatTheLineHoldsAtOnce) {
    tablet.Start();
    long reader = -1;
    ASSERT_TRUE(test_support::wait_until([&] {
        reader = os_thread_named("tablet thread");
        return reader > 0;
    }));
    const long before = read_calls(reader);
    ASSERT_GE(before, 0);
    const int kBurst = 30;
    std::vector<uint8> burst;
    for (int i = 0; i < kBurst; i++) {
        Bytes p = packet_at(2000 + i);
        burst.insert(burst.end(), p.begin(), p.end());
    }
    sim.Send(burst);
    ASSERT_TRUE(test_support::wait_until([&] { return tablet.HandedOver() == 1u * kBurst; }));
    EXPECT_LT(read_calls(reader) - before, kBurst) << "for " << burst.size() << " bytes";
    for (int i = 0; i < kBurst; i++) {
        tablet.Update();
        EXPECT_EQ(tablet.X(), 2000 + i);
    }
}

// A still pen repeats its report: only the first is news, so the owner wakes once for
// it, not once a report; the next that differs wakes it again.
TEST_F(SerialReportReader, RepeatedReportWakesTheOwnerOnce) {
    tablet.Start();
    sim.Send(concat({packet_at(500), packet_at(500), packet_at(500), packet_at(500)}));
    ASSERT_TRUE(released(wake));
    ASSERT_TRUE(sim.WaitForIdle(5000000));
    sim.Send(concat({packet_at(501)}));
    ASSERT_TRUE(released(wake));
    EXPECT_EQ(tablet.HandedOver(), 2u);
    EXPECT_EQ(acquire_sem_etc(wake, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    tablet.Update();
    EXPECT_EQ(tablet.X(), 500);
    tablet.Update();
    EXPECT_EQ(tablet.X(), 501);
    EXPECT_FALSE(tablet.ReportWaiting());
}

}  // namespace
