// quorvane run: what can be tried without /dev/uinput. The run loop's sink is driven
// in-process over simulated tablets; the virtual tablet itself is tried in the QEMU
// guest (tests/guest/uinput).
#include <set>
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

const char* stage_name(platform::DetectionReport::Stage stage);

// Keeps what the run loop hands over: "x=<x> buttons=<b>" per message, "replaced" for a
// port switch, "detected <stage>" for a detection report, and the log's model lines;
// and the threads it was called on.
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
        else
            Add("");  // only the thread
    }
    void Detected(const platform::DetectionReport& report) override {
        Add(std::string("detected ") + stage_name(report.stage));
    }
    Strings Entries() {
        std::lock_guard<std::mutex> lock(fLock);
        return fEntries;
    }
    std::set<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(fLock);
        return fThreads;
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
        if (!entry.empty())
            fEntries.push_back(entry);
        fThreads.insert(std::this_thread::get_id());
    }
    std::mutex fLock;  // the test reads while the run adds
    Strings fEntries;
    std::set<std::thread::id> fThreads;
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
    auto first = std::find_if(entries.begin(), entries.end(),
                              [](const std::string& e) { return e.rfind("detected ", 0) != 0; });
    ASSERT_NE(first, entries.end());
    EXPECT_EQ(*first, "Tablet model: ~#ET-0405-C V1.1-2");
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Tablet model: ~#CT-0405-R V1.3-5"),
              entries.end());
}

// A session that takes its tablet again drops it and detects it afresh on the same
// port, as a port switch does: the marker comes between the two tablets' messages.
// A retake (a switch to the port the device has) as the sinks hear it: the old tablet's
// messages, then the marker and the new detection, then the new tablet's messages, every
// call on the run loop's thread.
TEST_F(E2eTest, TheSinksHearARetakeInOrderOnTheLoopsThread) {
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
    int status = -1;
    std::thread run([&] { status = host::run_events(options, err); });
    const std::thread::id loop = run.get_id();

    const std::string oldAt = "x=" + std::to_string(510.0f / 1021);
    const std::string old = oldAt + " buttons=1";
    EXPECT_TRUE(test_support::wait_until([&] { return sink.Has(old); }));
    EXPECT_EQ(Ctl({"port", "/dev/ports/serial3"}), 0);
    EXPECT_TRUE(test_support::wait_until([&] { return sink.Has("replaced"); }));
    graphire->SetPath({pen(255, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    const std::string taken = "x=" + std::to_string(255.0f / 1021) + " buttons=1";
    EXPECT_TRUE(test_support::wait_until([&] { return sink.Has(taken); }))
        << ::testing::PrintToString(sink.Entries());
    host::request_stop();
    run.join();
    EXPECT_EQ(status, 0) << err.str();

    Strings entries = sink.Entries();
    const Strings opening = {"detected checking", "Tablet model: ~#ET-0405-C V1.1-2",
                             "detected found", old};
    ASSERT_GE(entries.size(), opening.size());
    EXPECT_EQ(Strings(entries.begin(), entries.begin() + 4), opening);
    auto replaced = std::find(entries.begin(), entries.end(), "replaced");
    ASSERT_NE(replaced, entries.end());
    for (auto e = entries.begin() + 4; e != replaced; ++e)  // the pen held, then let go
        EXPECT_EQ(e->rfind(oldAt, 0), 0u) << "only the old tablet's messages before the marker";
    const Strings detection = {"detected checking", "Tablet model: ~#ET-0405-C V1.1-2",
                               "detected found"};
    ASSERT_GE(entries.end() - replaced, 4);
    EXPECT_EQ(Strings(replaced + 1, replaced + 4), detection) << ::testing::PrintToString(entries);
    for (auto e = replaced + 4; e != entries.end(); ++e)
        EXPECT_EQ(e->rfind("x=", 0), 0u) << "only the new tablet's messages after its detection";
    EXPECT_NE(std::find(replaced, entries.end(), taken), entries.end());
    EXPECT_EQ(sink.Threads(), std::set<std::thread::id>{loop});
}

const char* stage_name(platform::DetectionReport::Stage stage) {
    using Stage = platform::DetectionReport::Stage;
    switch (stage) {
        case Stage::kChecking:
            return "checking";
        case Stage::kCannotOpen:
            return "cannot open";
        case Stage::kCannotWrite:
            return "cannot write";
        case Stage::kAnswered:
            return "answered";
        case Stage::kFound:
            return "found";
        case Stage::kLost:
            return "lost";
    }
    return "?";
}

// A session that takes its tablet again drops it and detects it afresh on the same
// port, as a port switch does: in the queue, the marker comes after the old tablet's
// last message, then the detection, then the new tablet's messages.
TEST_F(E2eTest, ASessionRetakesItsTabletOnTheSamePort) {
    sim::SerialTablet* graphire = AddTablet(sim::kGraphire);
    graphire->SetPath({pen(510, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    test_support::SavedEnv savedRoot("QUORVANE_DEV_ROOT"), savedConfig("XDG_CONFIG_HOME");
    setenv("QUORVANE_DEV_ROOT", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    host::RunOptions options;
    options.addonPath = QUORVANE_ADDON;
    options.socketPath = root + "/control.sock";
    std::ostringstream err;
    host::HostSession session(options, err);
    EXPECT_EQ(session.Retake(), B_NO_INIT) << "nothing to take before the session is open";
    ASSERT_EQ(session.Open(), 0) << err.str();
    // What the queue holds next within five seconds, in words; "" for nothing.
    using Kind = host::HostEvent::Kind;
    Strings seen;
    auto next = [&]() -> std::string {
        std::optional<host::HostEvent> event = session.Server().Next(system_time() + 5000000);
        std::string text;
        if (!event)
            return text;
        switch (event->kind) {
            case Kind::kMessage: {
                float x = -1;
                event->message->FindFloat("x", &x);
                text = "x=" + std::to_string(x);
                break;
            }
            case Kind::kRegistered:
                text = "registered";
                break;
            case Kind::kTabletReplaced:
                text = "replaced";
                break;
            case Kind::kDetected:
                text = std::string("detected ") + stage_name(event->report.stage);
                break;
            case Kind::kLogLine:
                text = "log " + event->line;
                break;
            case Kind::kProximity:
                text = "proximity";
                break;
        }
        seen.push_back(text);
        return text;
    };
    auto next_not_log = [&] {
        std::string text;
        // The log lines and the tablet's proximity are passed over.
        while ((text = next()).rfind("log ", 0) == 0 || text == "proximity") {
        }
        return text;
    };
    const std::string middle = "x=" + std::to_string(510.0f / 1021);
    // The opening's detection and registration come first.
    EXPECT_EQ(next_not_log(), "detected checking");
    EXPECT_EQ(next_not_log(), "detected found");
    EXPECT_EQ(next_not_log(), "registered");
    EXPECT_EQ(next_not_log(), middle);

    EXPECT_EQ(session.Retake(), B_OK);
    std::string text;
    while ((text = next_not_log()) == middle) {
    }
    EXPECT_EQ(text, "replaced") << "the marker follows the old tablet's last message";
    EXPECT_EQ(next_not_log(), "detected checking");
    EXPECT_EQ(next_not_log(), "detected found");
    EXPECT_EQ(next_not_log(), "registered");
    // The tablet found again sends what it is given now; nothing of it came before.
    graphire->SetPath({pen(255, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    const std::string quarter = "x=" + std::to_string(255.0f / 1021);
    while ((text = next_not_log()) == middle) {
    }
    EXPECT_EQ(text, quarter) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "log Tablet model: ~#ET-0405-C V1.1-2\n"), 2)
        << "detected once more, on the same port: " << ::testing::PrintToString(seen);

    session.Close();
    EXPECT_EQ(session.Retake(), B_NO_INIT) << "nor once it is closed";
}

}  // namespace
}  // namespace e2e
