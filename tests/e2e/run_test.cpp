// quorvane run: what can be tried without /dev/uinput. The run loop's sink is driven
// in-process over simulated tablets; the virtual tablet itself is tried in the QEMU
// guest (tests/guest/uinput).
#include <thread>

#include "E2eFixture.h"
#include "base/MessageSink.h"
#include "run/Host.h"
#include "run/Session.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

TEST_F(E2eTest, RunSaysWhatIsWrongWithUinput) {
    std::string out, err;
    EXPECT_EQ(run_host({"run"}, env, &out, &err), 4);
    EXPECT_EQ(err,
              "quorvane: /dev/uinput is missing: load the uinput module (sudo modprobe uinput); "
              "see THE DESKTOP in man quorvane\n");
    EXPECT_EQ(out, "");
}

// Into the desktop, a replay needs the virtual tablet before it plays anything.
TEST_F(E2eTest, ReplayToTheDesktopSaysWhatIsWrongWithUinputFirst) {
    std::string recording = root + "/demo.rec";
    std::string out, err;
    ASSERT_EQ(run_host({"demo", "--record", recording, "--count", "3"}, env, &out, &err), 0) << err;
    EXPECT_EQ(run_host({"replay", recording, "--to-desktop"}, env, &out, &err), 4);
    EXPECT_NE(err.find("quorvane: /dev/uinput is missing: "), std::string::npos) << err;
    EXPECT_EQ(err.find("Checking for Tablet"), std::string::npos) << err;
    EXPECT_EQ(out, "");
}

// Keeps what the run loop hands over: "x=<x> buttons=<b>" per message, "replaced" for a
// port switch.
class RecordingSink : public host::MessageSink {
public:
    void Deliver(const host::PenMessage& pen, const BMessage&) override {
        float x = pen.Has(host::PenMessage::kPosition) ? pen.x : -1;
        int32 buttons = pen.Has(host::PenMessage::kButtons) ? pen.buttons : -1;
        Add("x=" + std::to_string(x) + " buttons=" + std::to_string(buttons));
    }
    void TabletReplaced() override { Add("replaced"); }
    void LogLine(const std::string& line) override {
        if (line.rfind("Tablet model: ", 0) == 0)
            Add(line.substr(0, line.size() - 1));
    }
    Strings Entries() {
        std::lock_guard<std::mutex> lock(fLock);
        return fEntries;
    }
    // An entry that begins with `start` and ends with `end`.
    bool Has(const std::string& start, const std::string& end = "") {
        for (const std::string& e : Entries())
            if (e.rfind(start, 0) == 0 && e.size() >= start.size() + end.size() &&
                e.compare(e.size() - end.size(), end.size(), end) == 0)
                return true;
        return false;
    }

private:
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(fLock);
        fEntries.push_back(entry);
    }
    std::mutex fLock;
    Strings fEntries;
};

TEST_F(E2eTest, TheSinkGetsEveryMessageAndHearsOfAPortSwitchAfterTheOldTablets) {
    sim::SerialTablet* graphire = AddTablet(sim::kGraphire);
    graphire->SetPath({pen(510, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    sim::SerialTablet* penPartner = AddTablet(sim::kPenPartner, "/dev/ttyQ2");
    penPartner->SetPath({pen(1260, 945, 0, 0)}, sim::SerialTablet::PathEnd::kHold);
    test_support::SavedEnv savedRoot("QUORVANE_DEV_ROOT"), savedConfig("XDG_CONFIG_HOME");
    setenv("QUORVANE_DEV_ROOT", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    RecordingSink sink;
    host::RunOptions options;
    options.addonPath = QUORVANE_ADDON;
    options.socketPath = root + "/control.sock";
    options.sinks = {&sink};
    std::ostringstream err;
    int status = -1;
    std::thread run([&] { status = host::run_events(options, err); });

    // The Graphire's pen, pressed at the middle of its 1021 x 743 units.
    const std::string old = "x=" + std::to_string(510.0f / 1021) + " buttons=1";
    EXPECT_TRUE(test_support::wait_until([&] { return sink.Has(old); }));
    EXPECT_EQ(Ctl({"port", "/dev/ttyQ2"}), 0);
    EXPECT_TRUE(test_support::wait_until([&] { return sink.Has("replaced"); }));
    // Then the PenPartner's, hovering a quarter of the way across.
    EXPECT_TRUE(test_support::wait_until([&] { return sink.Has("x=0.2499", " buttons=0"); }))
        << ::testing::PrintToString(sink.Entries());
    host::request_stop();
    run.join();

    EXPECT_EQ(status, 0) << err.str();
    Strings entries = sink.Entries();
    auto replaced = std::find(entries.begin(), entries.end(), "replaced");
    ASSERT_NE(replaced, entries.end());
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "replaced"), 1);
    EXPECT_EQ(std::find(replaced, entries.end(), old), entries.end())
        << "the old tablet's messages all come before the switch";
    EXPECT_EQ(entries.front(), "Tablet model: ~#ET-0405-C V1.1-2");
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Tablet model: ~#CT-0405-R V1.3-5"),
              entries.end());
}

// A session that takes its tablet again drops it and detects it afresh on the same
// port, as a port switch does: the marker comes between the two tablets' messages.
TEST_F(E2eTest, ASessionRetakesItsTabletOnTheSamePort) {
    sim::SerialTablet* graphire = AddTablet(sim::kGraphire);
    graphire->SetPath({pen(510, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    test_support::SavedEnv savedRoot("QUORVANE_DEV_ROOT"), savedConfig("XDG_CONFIG_HOME");
    setenv("QUORVANE_DEV_ROOT", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    RecordingSink sink;
    host::RunOptions options;
    options.addonPath = QUORVANE_ADDON;
    options.socketPath = root + "/control.sock";
    options.sinks = {&sink};
    std::ostringstream err;
    host::HostSession session(options, err);
    EXPECT_EQ(session.Retake(), B_NO_INIT) << "nothing to take before the session is open";
    ASSERT_EQ(session.Open(), 0) << err.str();
    // What the queue holds next within five seconds: a pen message's "x", or -1 for the
    // marker, or -2 for nothing.
    auto next = [&] {
        std::unique_ptr<BMessage> message = session.Server().Next(system_time() + 5000000);
        float x = -2;
        if (message && message->what == host::kTabletReplaced)
            x = -1;
        else if (message)
            message->FindFloat("x", &x);
        return x;
    };
    const float middle = 510.0f / 1021;
    EXPECT_FLOAT_EQ(next(), middle);

    EXPECT_EQ(session.Retake(), B_OK);
    float x;
    while ((x = next()) == middle) {
    }
    EXPECT_EQ(x, -1) << "the marker follows the old tablet's last message";
    // The tablet found again sends what it is given now.
    graphire->SetPath({pen(255, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    const float quarter = 255.0f / 1021;
    while ((x = next()) == middle) {
    }
    EXPECT_FLOAT_EQ(x, quarter);
    Strings entries = sink.Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "Tablet model: ~#ET-0405-C V1.1-2"), 2)
        << "detected once more, on the same port: " << ::testing::PrintToString(entries);

    session.Close();
    EXPECT_EQ(session.Retake(), B_NO_INIT) << "nor once it is closed";
}

}  // namespace
}  // namespace e2e
