// When the replay players' steps are due: a recorded delay scaled by the speed, from
// the anchor it is timed from, for any delay a recording can hold and any speed.
#include <gtest/gtest.h>

#include <istream>
#include <streambuf>
#include <string>

#include "Recording.h"
#include "ReplayTablet.h"

namespace {

// A serial recording of `packets` packets made up as it is read, which counts what
// was read of it.
class MadeUpRecording : public std::streambuf {
public:
    explicit MadeUpRecording(long packets) : fPackets(packets) {
        fLine =
            "quorvane-recording 1\nkind serial\nport /dev/ttyS0\nfamily Graphire\n"
            "model ~#ET\nrange 1020 742\nrecords\n0.000001 host \"ST\\r\"\n";
        setg(fLine.data(), fLine.data(), fLine.data() + fLine.size());
    }
    long served = 0;  // bytes handed out

private:
    int underflow() override {
        served += static_cast<long>(fLine.size());
        if (fNext > fPackets)
            return traits_type::eof();
        fLine = fNext == fPackets ? "9.000000 end\n" : "0.100000 tablet a0 02 32 00 04 2d 40\n";
        fNext++;
        setg(fLine.data(), fLine.data(), fLine.data() + fLine.size());
        return traits_type::to_int_type(fLine[0]);
    }
    long fPackets;
    long fNext = 0;
    std::string fLine;
};

TEST(RecordingReader, ReadsARecordAtATimeAndTheWholeFileThrough) {
    // A million packets (36 MB): the first records are had from the first lines.
    MadeUpRecording big(1000000);
    std::istream in(&big);
    sim::RecordingReader reader(in);
    sim::RecordingHeader header;
    std::string error;
    ASSERT_TRUE(reader.ReadHeader(&header, &error)) << error;
    EXPECT_EQ(header.family, "Graphire");
    sim::Record record;
    ASSERT_TRUE(reader.Next(&record, &error)) << error;
    EXPECT_EQ(record.name, "host");
    ASSERT_TRUE(reader.Next(&record, &error)) << error;
    EXPECT_EQ(record.name, "tablet");
    EXPECT_EQ(record.line, 9);
    EXPECT_EQ(record.bytes.size(), 7u);
    EXPECT_LT(big.served, 1000) << "read ahead of what was asked";

    // Read through, it ends whole at its end record.
    MadeUpRecording small(1000);
    std::istream smallIn(&small);
    sim::RecordingReader whole(smallIn);
    ASSERT_TRUE(whole.ReadHeader(&header, &error));
    long records = 0;
    while (whole.Next(&record, &error))
        records++;
    EXPECT_EQ(error, "");
    EXPECT_EQ(records, 1001);
    EXPECT_EQ(whole.End(), 9000000);
    EXPECT_FALSE(whole.Next(&record, &error)) << "nothing after the end";
}

TEST(ReplayDue, ScalesTheDelayAndNeverOverflows) {
    const bigtime_t kBillionSeconds = 1000000000LL * 1000000;  // the longest recorded time
    struct Case {
        const char* name;
        bigtime_t anchor, delay;
        double speed;
        bigtime_t due;
    } cases[] = {
        {"as recorded", 5000, 1000, 1, 6000},
        {"twice as fast", 5000, 1000, 2, 5500},
        {"half as fast", 5000, 1000, 0.5, 7000},
        {"rounded to the µs", 0, 1, 3, 0},
        {"no delay", 123, 0, 1e-300, 123},
        {"the longest recording at full speed", 1000, kBillionSeconds, 1, 1000 + kBillionSeconds},
        // A late step at a slow speed: past what a bigtime_t holds, so never due.
        {"a second at 1e-13", 1000000000000LL, 1000000, 1e-13, sim::kReplayNever},
        {"the longest recording at 0.0001", 1, kBillionSeconds, 1e-4, sim::kReplayNever},
        {"a delay at the smallest speed", 0, 1, 4.9e-324, sim::kReplayNever},
        {"just short of the limit", sim::kReplayNever - 10, 9, 1, sim::kReplayNever - 1},
        {"just past the limit", sim::kReplayNever - 10, 11, 1, sim::kReplayNever},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::replay_due(c.anchor, c.delay, c.speed), c.due) << c.name;
}

}  // namespace
