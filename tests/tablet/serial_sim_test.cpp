// The simulated serial tablet: its packets decode to what it was told to send, it
// speaks the protocol, and it keeps the line's pace.
#include <time.h>

#include <string>
#include <vector>

#include <platform/Clock.h>

#include "Position.h"
#include "serial_fixture.h"

namespace {

using serialtest::NoDeviceRoot;

uint32 type_of(const sim::SerialFamily& family) {
    if (&family == &sim::kGraphire)
        return TABLET_GRAPHIRE;
    if (&family == &sim::kPenPartner)
        return TABLET_PENPARTNER;
    if (&family == &sim::kKT)
        return TABLET_KT;
    return TABLET_UD;
}

// Saves the decoder's process-wide filter state and puts it back.
class FilterState {
public:
    FilterState() : fSaved{jitter::px, jitter::ppx, jitter::py, jitter::ppy} {}
    ~FilterState() {
        jitter::px = fSaved[0];
        jitter::ppx = fSaved[1];
        jitter::py = fSaved[2];
        jitter::ppy = fSaved[3];
    }

private:
    int32 fSaved[4];
};

TEST(SerialSimPackets, DecodeToTheSamplesTheyCarry) {
    FilterState keep;
    for (const sim::SerialFamily* family : sim::kSerialFamilies) {
        const int32 top = family->maxPressure;
        struct Case {
            sim::PenSample sample;
            int32 pressure;  // as decoded
        };
        const Case cases[] = {
            {{0, 0, 0, 0, true, true}, 0},
            {{130, 388, 1, 1, true, true}, 1},
            {{0xFFFF, 0xFFFF, top, 0x0F, true, false}, top},
            {{12345, 54321, top / 2, 0x05, true, true}, top / 2},
            {{12345, 54321, top / 2 + 1, 0x0A, true, true}, top / 2 + 1},
            {{5000, 3000, 77, 2, true, true}, 77},
            {{5000, 3000, top - 1, 4, true, true}, top - 1},
            {{5000, 3000, top + 50, 8, true, true}, top},  // clamped to the range
            {{700, 800, 200, 1, false, true}, 0},          // out of range: no pressure
        };
        for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
            const sim::PenSample& s = cases[i].sample;
            std::array<uint8, 7> p = sim::encode_packet(*family, s);
            // Only byte 0 carries the sync bit.
            EXPECT_NE(p[0] & 0x80, 0);
            for (size_t b = 1; b < p.size(); b++)
                EXPECT_EQ(p[b] & 0x80, 0) << family->name << " case " << i << " byte " << b;
            // The Graphire's filter lets a value through that repeats the last one.
            jitter::px = s.x;
            jitter::py = s.y;
            tablet_position pos;
            ASSERT_EQ(convertpositiontostruct(p.data(), pos, type_of(*family)), 0);
            EXPECT_EQ(pos.x, s.x) << family->name << " case " << i;
            EXPECT_EQ(pos.y, s.y) << family->name << " case " << i;
            EXPECT_EQ(pos.buttons, s.buttons) << family->name << " case " << i;
            EXPECT_EQ(pos.proximity, s.proximity) << family->name << " case " << i;
            EXPECT_EQ(pos.stylus, s.stylus) << family->name << " case " << i;
            EXPECT_EQ(pos.pressure, cases[i].pressure) << family->name << " case " << i;
        }
    }
}

// Talks to the simulator over the slave side, as the driver would.
class SerialSimLine : public ::testing::Test {
protected:
    void Open(const sim::SerialFamily& family) {
        tablet = std::make_unique<sim::SerialTablet>(family);
        ASSERT_TRUE(tablet->IsValid());
        ASSERT_GT(port.Open(tablet->SlavePath().c_str()), 0);
        port.SetTimeout(2000000);
    }
    std::string Ask(const std::string& command, size_t replyLength) {
        port.Write(command.data(), command.size());
        std::string reply;
        char c;
        while (reply.size() < replyLength && port.Read(&c, 1) == 1)
            reply += c;
        return reply;
    }
    NoDeviceRoot noRoot;
    // What the packet hook collects; outlives the simulator that calls it.
    std::mutex lock;
    std::vector<sim::PacketEvent> events;
    std::unique_ptr<sim::SerialTablet> tablet;
    BSerialPort port;
};

TEST_F(SerialSimLine, AnswersIdentificationAndRangeAndRecordsCommands) {
    Open(sim::kKT);
    EXPECT_EQ(Ask("~#\r", strlen(sim::kKT.identification) + 1),
              std::string(sim::kKT.identification) + "\r");
    EXPECT_EQ(Ask("~C\r", 14), "~C05104,03712\r");
    port.Write("ZF0\r", 4);
    ASSERT_TRUE(tablet->WaitForCommands(3, 5000000));
    EXPECT_EQ(tablet->Commands(), (std::vector<std::string>{"~#", "~C", "ZF0"}));
}

TEST_F(SerialSimLine, GraphireIgnoresTheRangeQuery) {
    Open(sim::kGraphire);
    port.SetTimeout(50000);
    EXPECT_EQ(Ask("~C\r", 1), "");
}

TEST_F(SerialSimLine, StreamsThePathBetweenStartAndStop) {
    Open(sim::kUD);
    sim::PenPath path;
    path.LineTo({100, 100, 0, 0, true, true}, 1).LineTo({400, 700, 90, 1, true, true}, 3);
    tablet->SetPath(path.Samples());
    EXPECT_FALSE(tablet->Streaming());
    std::string got = Ask("ST\r", 4 * 7);
    ASSERT_EQ(got.size(), 28u);
    for (size_t i = 0; i < 4; i++) {
        std::array<uint8, 7> expected = sim::encode_packet(sim::kUD, path.Samples()[i]);
        EXPECT_EQ(got.substr(i * 7, 7), std::string(expected.begin(), expected.end()))
            << "packet " << i;
    }
    EXPECT_EQ(tablet->PacketsSent(), 4u);
    EXPECT_EQ(path.Samples()[2].x, 300);  // the line moves evenly
    EXPECT_EQ(path.Samples()[2].pressure, 60);
    port.Write("SP\r", 3);
    ASSERT_TRUE(test_support::wait_until([&] { return !tablet->Streaming(); }));
}

TEST_F(SerialSimLine, FaultsOnDemand) {
    Open(sim::kUD);
    tablet->SetReplyWithoutCR(true);
    EXPECT_EQ(Ask("~C\r", 13), "~C15240,15240");
    // Only what is not sent at all is waited for with a short timeout: a busy machine
    // may take longer than that to send what it does.
    port.SetTimeout(50000);
    EXPECT_EQ(Ask("", 1), "");  // no carriage return follows
    tablet->SetNoReply(true);
    EXPECT_EQ(Ask("~#\r", 1), "");

    // A cut packet, then a whole one.
    port.SetTimeout(2000000);
    tablet->SetPath({{1, 2, 3, 0, true, true}, {4, 5, 6, 0, true, true}});
    tablet->CutNextPacket(3);
    std::string got = Ask("ST\r", 10);
    std::array<uint8, 7> second = sim::encode_packet(sim::kUD, {4, 5, 6, 0, true, true});
    EXPECT_EQ(got.substr(3), std::string(second.begin(), second.end()));

    tablet->HangUp();
    port.SetTimeout(50000);
    char c;
    EXPECT_LE(port.Read(&c, 1), 0);
}

// Pacing is checked from below only: a slow machine can make it later, never earlier.
TEST_F(SerialSimLine, KeepsTheLinePaceAndTellsWhenEachPacketIsOut) {
    Open(sim::kUD);
    tablet->SetPacketHook([&](const sim::PacketEvent& e) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
    });
    tablet->SetPath(std::vector<sim::PenSample>(6), sim::SerialTablet::PathEnd::kRepeat);
    bigtime_t start = platform::monotonic_time();
    port.Write("ST\r", 3);
    // The hook runs just after the packet counts as sent: wait on what it collected.
    auto collected = [&](size_t n) {
        return test_support::wait_until([&] {
            std::lock_guard<std::mutex> hold(lock);
            return events.size() >= n;
        });
    };
    ASSERT_TRUE(collected(12));
    port.Write("SP\r", 3);
    ASSERT_TRUE(test_support::wait_until([&] { return !tablet->Streaming(); }));
    {
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_GE(events.size(), 12u);
        for (size_t i = 0; i < 12; i++)
            EXPECT_EQ(events[i].sequence, i);
        // Twelve packets of 7 bytes at 960 bytes a second.
        EXPECT_GE(events[11].written - start, 12 * 7 * 1000000 / 960);
        events.clear();
    }

    tablet->SetPacketRate(50);
    uint64 sent = tablet->PacketsSent();
    start = platform::monotonic_time();
    port.Write("ST\r", 3);
    ASSERT_TRUE(tablet->WaitForPackets(sent + 6, 5000000));
    ASSERT_TRUE(collected(6));
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_GE(events.size(), 6u);
    EXPECT_GE(events[5].written - start, 5 * 20000);
}

}  // namespace

namespace {

// The demo's stroke must read as a double tap and one drag to the event loop: the tip
// counts as down from the default threshold (0.15 of full scale) up.
TEST(SerialSimDemoStroke, IsADoubleTapInsideTheClickTimeThenOneDrag) {
    for (const sim::SerialFamily* family : sim::kSerialFamilies) {
        std::vector<sim::PenSample> stroke = sim::demo_stroke(*family);
        ASSERT_FALSE(stroke.empty());
        EXPECT_FALSE(stroke.front().proximity);
        EXPECT_FALSE(stroke.back().proximity);
        auto down = [&](const sim::PenSample& s) {
            return s.proximity && (s.buttons & 1) && s.pressure >= 0.15 * family->maxPressure;
        };
        std::vector<size_t> presses, releases;
        for (size_t i = 1; i < stroke.size(); i++) {
            if (down(stroke[i]) && !down(stroke[i - 1]))
                presses.push_back(i);
            if (!down(stroke[i]) && down(stroke[i - 1]))
                releases.push_back(i);
        }
        ASSERT_EQ(presses.size(), 3u) << family->name;
        ASSERT_EQ(releases.size(), 3u) << family->name;
        EXPECT_GT(releases[2] - presses[2], 100u) << family->name;  // the drag
        // The taps' releases, one packet = 7 bytes at 960 bytes a second, well within
        // half a second and at the same spot.
        EXPECT_LT((releases[1] - releases[0]) * 7 * 1000000 / 960, 250000u) << family->name;
        EXPECT_EQ(stroke[releases[0]].x, stroke[releases[1]].x);
        EXPECT_EQ(stroke[releases[0]].y, stroke[releases[1]].y);
    }
}

}  // namespace
