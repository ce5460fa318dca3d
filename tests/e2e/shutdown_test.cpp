// The host when what is around it stops cooperating: an output nobody reads, a
// settings file that never ends, a shutdown that cannot finish.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "E2eFixture.h"

namespace e2e {
namespace {

// A pen moving to and fro, every packet at a new place: each one a message.
std::vector<sim::PenSample> to_and_fro() {
    sim::PenPath path;
    path.LineTo(pen(100, 100, 0, 0), 1).LineTo(pen(900, 600, 0, 0), 400);
    path.LineTo(pen(100, 100, 0, 0), 400);
    return path.Samples();
}

class StreamingHostTest : public E2eTest {
protected:
    // A Graphire streaming 1000 packets a second, the event loop polling every
    // millisecond, and a host whose standard output nobody reads.
    void StartUnreadHost() {
        graphire = AddTablet(sim::kGraphire);
        graphire->SetByteRate(0);
        graphire->SetPacketRate(1000);
        graphire->SetPath(to_and_fro(), sim::SerialTablet::PathEnd::kRepeat);
        WriteSettings("snooze = 1000\n");
        host = std::make_unique<HostProcess>(std::vector<std::string>{"events"}, env);
        ASSERT_TRUE(host->Started());
        ASSERT_TRUE(host->LeaveOutputUnread());
        ASSERT_TRUE(graphire->WaitForPackets(1, 20000000)) << host->Stderr();
    }

    sim::SerialTablet* graphire = nullptr;
    std::unique_ptr<HostProcess> host;
};

// The reader must not wait on the host's output: packets keep being taken while
// nobody reads, the host drops what it cannot hold and says how much.
TEST_F(StreamingHostTest, UnreadOutputDropsMessagesButNeverHoldsTheTablet) {
    StartUnreadHost();
    // More than the pty holds (about 2000 packets), so a reader that stopped would stop
    // the tablet too; and far more than the host's queue and the pipe hold together.
    uint64 start = graphire->PacketsSent();
    ASSERT_TRUE(graphire->WaitForPackets(start + 4000, 30000000))
        << "the tablet's packets are no longer taken";

    // Read again: the host reports the gap, and the stream goes on.
    std::string line;
    bool reported = test_support::wait_until([&] {
        host->ReadLine(&line, 100);
        return host->Stderr().find(" messages dropped: the output did not keep up\n") !=
               std::string::npos;
    });
    EXPECT_TRUE(reported) << host->Stderr();
    ASSERT_TRUE(host->ReadLine(&line, 5000));
    EXPECT_EQ(json_field(line, "what"), "B_MOUSE_MOVED") << line;
    host->Signal(SIGTERM);
    EXPECT_EQ(host->Wait(10000), 0) << host->Stderr();
}

// Stopping waits on an output nobody reads for the two seconds of grace, then the host
// exits anyway and says what held it; a second signal does not wait for the grace.
TEST_F(StreamingHostTest, SignalEndsAHostHeldByItsOutputWithinTheGrace) {
    for (int signals : {1, 2}) {
        SCOPED_TRACE(std::to_string(signals) + " signals");
        StartUnreadHost();
        // Enough messages to fill the pipe many times over.
        ASSERT_TRUE(graphire->WaitForPackets(graphire->PacketsSent() + 500, 30000000));
        auto start = std::chrono::steady_clock::now();
        // Two different signals, since two of a kind pending at once count as one.
        host->Signal(SIGTERM);
        if (signals == 2)
            host->Signal(SIGINT);
        EXPECT_EQ(host->Wait(10000), 1) << host->Stderr();
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(host->Stderr().find("quorvane: exiting before a clean stop, still waiting for "
                                      "standard output to take a message\n"),
                  std::string::npos)
            << host->Stderr();
        if (signals == 2) {
            EXPECT_LT(took, std::chrono::seconds(2)) << "the second signal waits for no grace";
        }
        host.reset();
        tablets.clear();
    }
}

// A FIFO in place of the settings file would hold start-up until someone wrote to
// it: it is refused with a line, and the host runs on the defaults.
TEST_F(E2eTest, SettingsFifoIsIgnoredWithALine) {
    const std::string settings = config + "/Tablet_Settings";
    ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
    sim::SerialTablet* graphire = AddTablet(sim::kGraphire);
    graphire->SetPath({pen(400, 400, 0, 0)}, sim::SerialTablet::PathEnd::kHold);
    std::string out, err;
    EXPECT_EQ(run_host({"events", "--count", "1"}, env, &out, &err), 0) << err;
    EXPECT_NE(err.find("Ignoring Tablet settings " + settings + ": it is not a regular file\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(json_field(out, "what"), "B_MOUSE_MOVED") << out;
}

}  // namespace
}  // namespace e2e
