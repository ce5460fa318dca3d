// Serial detection and GetLine against a simulated tablet on a pty.
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial_fixture.h"

namespace {

using serialtest::DetectionCapture;
using serialtest::LogCapture;
using serialtest::NoDeviceRoot;
using serialtest::TestTablet;

// "%f" prints six decimals, so coords(1020, 742) gives "Max Coords: (1020.000000, 742.000000)" and
// a newline. The log line is compared as text, so it has to match to the last digit.
std::string coords(float x, float y) {
    char line[128];
    snprintf(line, sizeof(line), "Max Coords: (%f, %f)\n", x, y);
    return line;
}

// One simulated tablet and what detection must make of it: the fields down to rangeIgnored set up
// the simulator, the rest are the expected results. Rows fill it by position, so a field added or
// moved here shifts the values of every row in kDetectCases.
struct DetectCase {
    const char* name;
    const sim::SerialFamily* family;
    const char* identification;  // in place of the family's, or null
    const char* rangeReply;      // in place of the family's, or null
    bool withoutCR;              // replies end without a carriage return
    int rangeIgnored;            // "~C" the tablet leaves unanswered; -1: every one
    uint32 type;
    const char* familyLine;
    // Expected from MaxPressure(): 512 for the Graphire row, 256 for the others.
    float fullScale;
    float maxX;
    float maxY;
    bool assumedRange;  // no range from the tablet: the family's usual one is taken
    // What the simulator must have received, in this order. A second "~C" stands for the repeated
    // range query, and the Graphire row has none, as its range is expected without asking.
    std::vector<std::string> commands;
};

// For PenPartner the assumed range equals the one its plain row expects, 5040 x 3780, so there
// only the second "~C", the log and the clamped position tell the two cases apart. For KT they
// differ: 5104 x 3712 when answered, 10206 x 7422 when assumed.
const DetectCase kDetectCases[] = {
    {"Graphire",
     &sim::kGraphire,
     nullptr,
     nullptr,
     false,
     0,
     TABLET_GRAPHIRE,
     "Graphire tablet detected",
     512,
     1020,
     742,
     false,
     {"SP", "~#", "ZF0"}},
    {"PenPartner",
     &sim::kPenPartner,
     nullptr,
     nullptr,
     false,
     0,
     TABLET_PENPARTNER,
     "PenPartner tablet detected",
     256,
     5040,
     3780,
     false,
     {"SP", "~#", "~C"}},
    {"KT",
     &sim::kKT,
     nullptr,
     nullptr,
     false,
     0,
     TABLET_KT,
     "KT type tablet",
     256,
     5104,
     3712,
     false,
     {"SP", "~#", "~C"}},
    {"UD",
     &sim::kUD,
     nullptr,
     "~C10206,07422",
     false,
     0,
     TABLET_UD,
     "UD type tablet",
     256,
     10206,
     7422,
     false,
     {"SP", "~#", "~C"}},
    // Any other tilde prefix is a UD type.
    {"UnknownTildePrefixIsUD",
     &sim::kUD,
     "~#XY-0001 V1.0",
     nullptr,
     false,
     0,
     TABLET_UD,
     "UD type tablet",
     256,
     15240,
     15240,
     false,
     {"SP", "~#", "~C"}},
    // A reply without a whole range is asked for once more; still none, and the
    // family's usual range is taken.
    {"ShortRangeReply",
     &sim::kKT,
     nullptr,
     "~C123",
     false,
     0,
     TABLET_KT,
     "KT type tablet",
     256,
     10206,
     7422,
     true,
     {"SP", "~#", "~C", "~C"}},
    {"EmptyRangeReply",
     &sim::kKT,
     nullptr,
     "",
     false,
     0,
     TABLET_KT,
     "KT type tablet",
     256,
     10206,
     7422,
     true,
     {"SP", "~#", "~C", "~C"}},
    {"RangeNeverAnsweredPenPartner",
     &sim::kPenPartner,
     nullptr,
     nullptr,
     false,
     -1,
     TABLET_PENPARTNER,
     "PenPartner tablet detected",
     256,
     5040,
     3780,
     true,
     {"SP", "~#", "~C", "~C"}},
    {"RangeNeverAnsweredUD",
     &sim::kUD,
     nullptr,
     nullptr,
     false,
     -1,
     TABLET_UD,
     "UD type tablet",
     256,
     15240,
     15240,
     true,
     {"SP", "~#", "~C", "~C"}},
    // A PenPartner-compatible tablet of another make, which answers "~#" only.
    {"PenPartnerCompatibleWithoutRange",
     &sim::kPenPartner,
     "~#CT-0045R,V1.3-5,",
     nullptr,
     false,
     -1,
     TABLET_PENPARTNER,
     "PenPartner tablet detected",
     256,
     5040,
     3780,
     true,
     {"SP", "~#", "~C", "~C"}},
    {"RangeAnsweredTheSecondTime",
     &sim::kKT,
     nullptr,
     "~C05104,03712",
     false,
     1,
     TABLET_KT,
     "KT type tablet",
     256,
     5104,
     3712,
     false,
     {"SP", "~#", "~C", "~C"}},
    // Lines cut off by the timeout still count, after a "<null>".
    {"RepliesWithoutCR",
     &sim::kPenPartner,
     nullptr,
     nullptr,
     true,
     0,
     TABLET_PENPARTNER,
     "PenPartner tablet detected",
     256,
     5040,
     3780,
     false,
     {"SP", "~#", "~C"}},
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of DetectCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

// googletest builds a fresh fixture for each row, so the environment is cleared before the test
// body runs and put back after it.
class SerialDetect : public ::testing::TestWithParam<DetectCase> {
protected:
    NoDeviceRoot noRoot;
};

// Builds the simulator from the row, runs Init against it, then checks the same outcome from each
// side: log lines, detection reports, the tablet's own state, the commands the simulator got, and
// how a position is scaled.
TEST_P(SerialDetect, FindsTheFamilyAndItsRange) {
    const DetectCase& c = GetParam();
    sim::SerialTablet sim(*c.family);
    ASSERT_TRUE(sim.IsValid());
    std::string identification = c.identification ? c.identification : c.family->identification;
    if (c.identification)
        sim.SetIdentification(c.identification);
    // Only null keeps the family's reply; any other text replaces it, even one with no characters.
    if (c.rangeReply)
        sim.SetRangeReply(c.rangeReply);
    sim.SetReplyWithoutCR(c.withoutCR);
    sim.IgnoreRangeQueries(c.rangeIgnored);

    // Both captures are in place before Init, or its first lines would be missed. Being declared
    // before the tablet, they also outlive it.
    LogCapture log;
    DetectionCapture reports;
    TestTablet tablet(sim.SlavePath().c_str());
    ASSERT_TRUE(tablet.Init());

    // The whole log is compared, in order, so a line too many fails as well as one missing. The
    // pushes below therefore follow the order in which detection logs.
    std::vector<std::string> expected = {"Checking for Tablet at " + sim.SlavePath() + "\n"};
    if (c.withoutCR)
        expected.push_back("<null>\n");
    expected.push_back("Tablet model: " + identification + "\n");
    expected.push_back(c.familyLine);
    // A Graphire is not asked for its range, so only the other families have a second reply to be
    // cut off. RepliesWithoutCR thus expects: checking, "<null>", model, family, "<null>",
    // coordinates.
    if (c.withoutCR && c.type != TABLET_GRAPHIRE)
        expected.push_back("<null>\n");
    // Each "~C" that gets no answer ends in a "<null>".
    int unanswered = c.rangeIgnored < 0 ? 2 : c.rangeIgnored;
    // The query is sent at most twice, so -1 counts as two "<null>" lines and
    // RangeAnsweredTheSecondTime as one. ShortRangeReply adds none: an answer did come, though an
    // unusable one.
    for (int i = 0; i < unanswered; i++)
        expected.push_back("<null>\n");
    if (c.assumedRange) {
        char line[128];
        snprintf(line, sizeof(line), "No coordinate range from the tablet, using %f x %f\n", c.maxX,
                 c.maxY);
        expected.push_back(line);
    }
    expected.push_back(coords(c.maxX, c.maxY));
    EXPECT_EQ(log.Lines(), expected);
    for (int priority : log.Priorities())
        EXPECT_EQ(priority, LOG_DEBUG);
    // The same, as the records the host reads.
    const char* family = c.type == TABLET_GRAPHIRE     ? "Graphire"
                         : c.type == TABLET_PENPARTNER ? "PenPartner"
                         : c.type == TABLET_KT         ? "KT"
                                                       : "UD";
    std::string port = sim.SlavePath();
    // Port and node are the same path here because noRoot keeps the device root unset. The range
    // is rounded as DetectionCapture does it, so the Graphire row ends in "1020x742". A tablet
    // that is found gives no separate "answered" report.
    EXPECT_EQ(
        reports.Reports(),
        (std::vector<std::string>{"checking " + port,
                                  "found " + port + " at " + port + ": " + family + " " +
                                      identification + " " + std::to_string(std::lround(c.maxX)) +
                                      "x" + std::to_string(std::lround(c.maxY))}));

    EXPECT_TRUE(tablet.IsValid());
    EXPECT_EQ(tablet.Type(), c.type);
    EXPECT_STREQ(tablet.Model(), identification.c_str());
    EXPECT_EQ(tablet.MaxPressure(), c.fullScale);
    EXPECT_EQ(tablet.MaxX(), c.maxX);
    EXPECT_EQ(tablet.MaxY(), c.maxY);
    BRect rect = tablet.GetRect();
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, c.maxX);
    EXPECT_EQ(rect.bottom, c.maxY);

    // The last command is on its way when Init returns; once it is in, all are.
    ASSERT_TRUE(sim.WaitForCommands(c.commands.size(), 5000000));
    EXPECT_EQ(sim.Commands(), c.commands);

    // Positions are normalised over the range; over an assumed one, what a larger
    // tablet sends stays within 0..1.
    tablet.SetScale(1, 1);
    // For the KT row x is 5604 of 5104, about 1.10, and stays above 1 because the tablet stated
    // its range. In ShortRangeReply it is 10706 of 10206, about 1.05, and must be clamped to 1.
    // Half the height gives about 0.5 in y either way.
    tablet.SetPosition(static_cast<int32>(c.maxX) + 500, static_cast<int32>(c.maxY) / 2);
    BPoint beyond = tablet.Point();
    if (c.assumedRange)
        EXPECT_EQ(beyond.x, 1.0f);
    else
        EXPECT_GT(beyond.x, 1.0f);
    EXPECT_LT(beyond.y, 1.0f);
}

// The row's name becomes the end of the test's name, as in
// Families/SerialDetect.FindsTheFamilyAndItsRange/KT. googletest wants such names unique and made
// of letters, digits and underscores, so a new row's name can hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Families, SerialDetect, ::testing::ValuesIn(kDetectCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A tablet left streaming (by an earlier session, or switched on mid-stream) still
// sends the packet it is in after "SP": detection waits for the line to fall quiet and
// drops it, so the identification read next is the tablet's own line.
TEST(SerialDetectPace, StopsTheStreamAndDropsItsTail) {
    NoDeviceRoot noRoot;
    sim::SerialTablet sim(sim::kUD);
    ASSERT_TRUE(sim.IsValid());
    sim::PenSample hover;
    hover.x = 1000;
    hover.y = 2000;
    sim.SetPath(sim::PenPath().Hold(hover, 1).Samples(), sim::SerialTablet::PathEnd::kHold);
    {
        BSerialPort earlier;
        ASSERT_GT(earlier.Open(sim.SlavePath().c_str()), 0);
        ASSERT_EQ(earlier.Write("ST\r", 3), 3);
        ASSERT_TRUE(sim.WaitForPackets(3, 5000000));
    }
    LogCapture log;
    TestTablet tablet(sim.SlavePath().c_str());
    ASSERT_TRUE(tablet.Init());
    EXPECT_STREQ(tablet.Model(), sim::kUD.identification);
    EXPECT_EQ(tablet.GetRect(), BRect(0, 0, sim::kUD.maxX, sim::kUD.maxY));
    EXPECT_FALSE(sim.Streaming());
}

// Answers are read as they come, with the time the old pauses gave added to the wait
// for their first byte: a tablet slower than those pauses is still found.
TEST(SerialDetectPace, SlowAnswersAreStillRead) {
    NoDeviceRoot noRoot;
    sim::SerialTablet sim(sim::kUD);
    ASSERT_TRUE(sim.IsValid());
    sim.SetNoReply(true);  // the test answers, late
    LogCapture log;
    TestTablet tablet(sim.SlavePath().c_str());
    std::thread slow([&] {
        auto answer = [&](size_t commands, const std::string& line) {
            if (!sim.WaitForCommands(commands, 5000000))
                return;
            // Later than the pause the Parts give before each read (100 and 250 ms).
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            sim.Send(std::vector<uint8>(line.begin(), line.end()));
        };
        answer(2, std::string(sim::kUD.identification) + "\r");  // after "SP", "~#"
        answer(3, "~C10206,07422\r");                            // after "~C"
    });
    bool found = tablet.Init();
    slow.join();
    ASSERT_TRUE(found);
    EXPECT_STREQ(tablet.Model(), sim::kUD.identification);
    EXPECT_EQ(tablet.GetRect(), BRect(0, 0, 10206, 7422));
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"SP", "~#", "~C"}));
}

// The reply differs from a tablet's in its missing tilde. It is still logged and reported as an
// answer, but Init fails and no range query follows.
TEST(SerialDetectFails, ResponseWithoutTildeIsNotATablet) {
    NoDeviceRoot noRoot;
    sim::SerialTablet sim(sim::kGraphire);
    sim.SetIdentification("#ET-0405-C V1.1-2");
    LogCapture log;
    DetectionCapture reports;
    TestTablet tablet(sim.SlavePath().c_str());
    EXPECT_FALSE(tablet.Init());
    EXPECT_FALSE(tablet.IsValid());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "Checking for Tablet at " + sim.SlavePath() + "\n",
                               "Tablet model: #ET-0405-C V1.1-2\n",
                               "Got serial response, but not a tablet?\n",
                           }));
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"SP", "~#"}));
    // The host learns the answer from the records too.
    EXPECT_EQ(reports.Reports(),
              (std::vector<std::string>{"checking " + sim.SlavePath(),
                                        "answered " + sim.SlavePath() + ": #ET-0405-C V1.1-2"}));
}

TEST(SerialDetectFails, SilentLineIsNoTablet) {
    NoDeviceRoot noRoot;
    sim::SerialTablet sim(sim::kUD);
    sim.SetNoReply(true);
    LogCapture log;
    TestTablet tablet(sim.SlavePath().c_str());
    EXPECT_FALSE(tablet.Init());
    // The "<null>" marks a read that ran out of time, which sets this case apart from an empty
    // line that did arrive.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "Checking for Tablet at " + sim.SlavePath() + "\n",
                               "<null>\n",
                               "No tablet at this port, or tablet switched off...\n",
                           }));
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"SP", "~#"}));
    // Start on an undetected tablet starts nothing and sends nothing.
    tablet.Start();
    EXPECT_EQ(tablet.ReaderThread(), -1);
}

TEST(SerialDetectFails, EmptyIdentificationLineIsNoReply) {
    NoDeviceRoot noRoot;
    sim::SerialTablet sim(sim::kUD);
    sim.SetIdentification("");
    LogCapture log;
    TestTablet tablet(sim.SlavePath().c_str());
    EXPECT_FALSE(tablet.Init());
    // No "<null>" here: a line came and was ended, it just held nothing. The verdict is the same
    // as for silence.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "Checking for Tablet at " + sim.SlavePath() + "\n",
                               "No tablet at this port, or tablet switched off...\n",
                           }));
}

// A line whose peer stopped reading takes no command: detection gives up on the first
// write, at the write's timeout, and says so.
TEST(SerialDetectFails, LineThatTakesNoCommandIsNoTablet) {
    NoDeviceRoot noRoot;
    test_support::JammedLine line;
    ASSERT_FALSE(line.Path().empty());
    LogCapture log;
    DetectionCapture reports;
    TestTablet tablet(line.Path().c_str());
    std::atomic<bool> done{false};
    bool detected = true;
    std::thread init([&] {
        detected = tablet.Init();
        done = true;
    });
    bool ended = test_support::wait_until([&] { return done.load(); });
    if (!ended)
        test_support::wait_until([&] {
            line.Drain();  // lets the write through, so the test fails instead of hanging
            return done.load();
        });
    init.join();
    ASSERT_TRUE(ended) << "detection never returned from a write to the full line";
    EXPECT_FALSE(detected);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "Checking for Tablet at " + line.Path() + "\n",
                  "Writing SP to " + line.Path() + " failed: the line took nothing for 1000 ms\n",
              }));
    EXPECT_EQ(reports.Reports(),
              (std::vector<std::string>{"checking " + line.Path(), "cannot write " + line.Path()}));
    EXPECT_EQ(test_support::descriptors_on(line.Path()), 1) << "only the test's own";
}

// Every way detection gives up lets go of the line at once: an adapter pulled out
// mid-detection comes back under its own name only once nothing holds its old node.
struct GiveUpCase {
    const char* name;
    std::function<void(sim::SerialTablet&)> fault;
    size_t pulledAfter;  // commands after which the line is pulled; 0: never
};

class SerialDetectGivesUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(SerialDetectGivesUp, AndHoldsNothingOfTheLine) {
    NoDeviceRoot noRoot;
    sim::SerialTablet sim(sim::kPenPartner);
    GetParam().fault(sim);
    std::thread pull;
    if (GetParam().pulledAfter > 0)
        pull = std::thread([&] {
            if (sim.WaitForCommands(GetParam().pulledAfter, 10000000))
                sim.HangUp();
        });
    auto tablet = std::make_unique<TestTablet>(sim.SlavePath().c_str());
    EXPECT_FALSE(tablet->Init());
    if (pull.joinable())
        pull.join();
    const int heldAfterInit = test_support::descriptors_on(sim.SlavePath());
    tablet.reset();
    // Nothing was left for the tablet's deletion to let go of.
    EXPECT_EQ(heldAfterInit, test_support::descriptors_on(sim.SlavePath()));
}

const GiveUpCase kGiveUpCases[] = {
    {"NotATablet", [](sim::SerialTablet& s) { s.SetIdentification("#ET-0405-C V1.1-2"); }, 0},
    {"Silent", [](sim::SerialTablet& s) { s.SetNoReply(true); }, 0},
    {"PulledAfterStop", [](sim::SerialTablet&) {}, 1},
    {"PulledDuringTheRangeQuery", [](sim::SerialTablet& s) { s.IgnoreRangeQueries(-1); }, 3},
};

INSTANTIATE_TEST_SUITE_P(Ways, SerialDetectGivesUp, ::testing::ValuesIn(kGiveUpCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SerialDetectFails, PortThatWillNotOpenIsWrittenNothing) {
    platform::PrivateDir dir{"test"};
    ASSERT_FALSE(dir.Path().empty());
    std::string file = dir / "not-a-line";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    LogCapture log;
    DetectionCapture reports;
    {
        // The inner scope destroys the tablet before the file is measured, so a byte written by
        // Stop or the destructor would count too. The file was created empty, so any write shows
        // in its size.
        TestTablet tablet(file.c_str());
        EXPECT_FALSE(tablet.Init());
        tablet.Stop();
    }
    // A file that is not a tty is not a serial line: the host says so.
    EXPECT_EQ(reports.Reports(),
              (std::vector<std::string>{
                  "checking " + file, "cannot open " + file + " " + std::to_string(B_BAD_VALUE)}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "Checking for Tablet at " + file + "\n",
                               "No tablet at this port\n",
                           }));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(SerialDetectFails, MissingPortIsNoTablet) {
    LogCapture log;
    TestTablet tablet("/nonexistent/quorvane/port");
    EXPECT_FALSE(tablet.Init());
    EXPECT_EQ(log.Lines().back(), "No tablet at this port\n");
}

// The port name the device uses by default, through a private device root.
TEST(SerialDetectDeviceRoot, FindsTheTabletBehindTheDefaultPortName) {
    platform::PrivateDir dir{"test"};
    ASSERT_FALSE(dir.Path().empty());
    // Clears the variable now and, at the end of the test, puts back a value that was set before.
    NoDeviceRoot restore;
    {
        sim::SerialTablet sim(sim::kGraphire);
        // The link has to exist under the private directory before the variable points there and
        // Init looks the port name up.
        ASSERT_FALSE(sim.LinkUnder(dir.Path()).empty());
        setenv("QUORVANE_DEV_ROOT", dir.Path().c_str(), 1);
        TestTablet tablet("/dev/ports/serial3");
        EXPECT_TRUE(tablet.Init());
        EXPECT_EQ(tablet.Type(), TABLET_GRAPHIRE);
        // NoDeviceRoot's destructor restores an old value but does not clear a new one. If the
        // variable was unset at the start, this line is what keeps the private root from reaching
        // later tests.
        unsetenv("QUORVANE_DEV_ROOT");
    }
}

// GetLine on its own, over a raw pty.
class GetLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.IsValid());
        sim.SetByteRate(0);
        ASSERT_GT(port.Open(sim.SlavePath().c_str()), 0);
        // In microseconds, so a read that gets nothing gives up after 100 ms.
        port.SetTimeout(100000);
    }
    // Sends the bytes and waits until all of them are in the port.
    void Arrive(const std::string& bytes) {
        // The wait is for an exact count, so the port must be empty beforehand. A second Arrive in
        // one test relies on GetLine having discarded what the first one left.
        sim.Send(std::vector<uint8>(bytes.begin(), bytes.end()));
        ASSERT_TRUE(test_support::wait_until(
            [&] { return port.WaitingBytes() == static_cast<ssize_t>(bytes.size()); }));
    }
    NoDeviceRoot noRoot;
    sim::SerialTablet sim{sim::kUD};
    BSerialPort port;
    LogCapture log;
    // Twice the length the tests pass to GetLine. A full line of 32 characters puts its terminator
    // at index 32, so 33 bytes are the least that will do.
    char buffer[64];
};

TEST_F(GetLineTest, OverLongLineKeepsMaxLengthAndDropsTheRest) {
    std::string line = "~#01234567890123456789012345678901234567";  // 40 characters
    ASSERT_EQ(line.size(), 40u);
    Arrive(line + "\r\n");
    // With no zero byte in the buffer beforehand, the terminator found below can only be GetLine's
    // own.
    memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(GetLine(&port, buffer, 32), 32);
    EXPECT_EQ(std::string(buffer), line.substr(0, 32));
    // Of the 42 bytes sent, 32 were kept; the other 8 characters, the carriage return and the line
    // feed must be gone, or they would be read as the next reply.
    EXPECT_EQ(port.WaitingBytes(), 0);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(GetLineTest, NothingArrivingGivesAnEmptyLine) {
    memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(GetLine(&port, buffer, 32), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"<null>\n"});
}

TEST_F(GetLineTest, LoneCarriageReturnIsAnEmptyLine) {
    Arrive("\r~C01000,02000\r");
    memset(buffer, 'z', sizeof(buffer));
    // The result is 0 as after a timeout; only the empty log shows that a line arrived.
    EXPECT_EQ(GetLine(&port, buffer, 32), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(port.WaitingBytes(), 0);  // what followed is discarded too
}

TEST_F(GetLineTest, StopsAtNulAndAtCarriageReturn) {
    // The length is given because the text holds a NUL: four characters, the NUL and "rest" make 9
    // bytes, where a plain C string would end after "~#KT".
    Arrive(std::string("~#KT\0rest", 9));
    EXPECT_EQ(GetLine(&port, buffer, 32), 4);
    EXPECT_STREQ(buffer, "~#KT");
    // 18 bytes. Had "rest" been left in the port, 22 would be waiting and Arrive's count would not
    // match.
    Arrive("~C10206,07422\rnext");
    EXPECT_EQ(GetLine(&port, buffer, 32), 13);
    EXPECT_STREQ(buffer, "~C10206,07422");
    EXPECT_EQ(port.WaitingBytes(), 0);
}

// Answers are read as they arrive, so the line feed after one line's carriage return
// can come after that line's flush: it must not shift the next line's offsets.
TEST_F(GetLineTest, LineFeedLeftFromTheLastLineIsSkipped) {
    Arrive("\n~C10206,07422\r");
    EXPECT_EQ(GetLine(&port, buffer, 32), 13);
    EXPECT_STREQ(buffer, "~C10206,07422");
    Arrive("~#\nKT\r");  // within a line it is a character like any other
    EXPECT_EQ(GetLine(&port, buffer, 32), 5);
    EXPECT_STREQ(buffer, "~#\nKT");
}

}  // namespace
