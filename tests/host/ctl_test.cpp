/*
 * Runs the ctl command in-process through run_ctl, against a real ControlServer on a socket in a
 * private directory. The server hands each request to a FakeDevice, which records it and answers
 * with the model or status the test has set. A test runs a command line, then checks the exit
 * status, both output streams and the recorded calls. The server has to be started and the
 * environment variable set before a command runs, because the variable is how the command finds
 * the socket.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "channel_support.h"
#include "cli/Ctl.h"
#include "control/ControlServer.h"

namespace {

using namespace testing_support;

// `quorvane ctl` against a real server with a fake device behind it.
class CtlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no command runs without its
        // server.
        ASSERT_FALSE(fDir.Path().empty());
        std::string error;
        ASSERT_EQ(fServer.Start(fSocket, &error), B_OK) << error;
        // The 1 overwrites a value already in the environment, so the tests can't reach a host
        // that is really running.
        setenv("QUORVANE_CONTROL_SOCKET", fSocket.c_str(), 1);
    }
    void TearDown() override { unsetenv("QUORVANE_CONTROL_SOCKET"); }

    struct Run {
        int status;
        std::string out;
        std::string err;
    };
    // Builds an argv as main() would get it: {"button1", "8"} becomes "ctl", "button1", "8" and a
    // closing null, with an argc of 3 that leaves the null out. The pointers are taken only after
    // the insert, which may move the strings.
    Run Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), "ctl");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::ostringstream out, err;
        int status = run_ctl(static_cast<int>(args.size()), argv.data(), out, err);
        return Run{status, out.str(), err.str()};
    }

    // The order of these members matters. The socket's path is built from the directory, and the
    // server, declared last, is destroyed first, while the device its handler calls still exists.
    PrivateDir fDir{"test"};
    std::string fSocket = fDir / "c.sock";
    FakeDevice fDevice;
    ControlServer fServer{[this](const char* device, uint32 code, BMessage* message) {
        return fDevice.Control(device, code, message);
    }};
};

TEST_F(CtlTest, EachCommandSendsItsMessageToTheTabletDevice) {
    struct Case {
        std::vector<std::string> args;
        uint32 what;
        const char* field;  // null: the message carries no field
        BMessage::Value value;
    } cases[] = {
        {{"button1", "8"}, 'but1', "value", int32(8)},
        {{"button2", "0"}, 'but2', "value", int32(0)},
        {{"button4", "-2147483648"}, 'but4', "value", int32(INT32_MIN)},
        {{"button1", "+2147483647"}, 'but1', "value", int32(INT32_MAX)},
        {{"snooze", "20000"}, 'tblS', "value", int32(20000)},
        {{"snooze", "-1"}, 'tblS', "value", int32(-1)},
        {{"threshold", "0.3"}, 'tblT', "value", 0.3f},
        {{"threshold", "-1e-3"}, 'tblT', "value", -1e-3f},
        {{"port", "/dev/ports/serial1"}, 'tblP', "port", std::string("/dev/ports/serial1")},
        {{"usb"}, 'tblU', "port", std::string("")},
        {{"usb", "-1"}, 'tblU', "port", std::string("-1")},
    };
    // A move asks for the model afterwards and prints it, so the fake needs one to give.
    fDevice.SetModel("~#CT-0405-R V1.3-5");
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        // The fake keeps the calls of all the cases, so this count is the index of the current
        // case's first call.
        size_t before = fDevice.Calls().size();
        Run run = Ctl(c.args);
        EXPECT_EQ(run.status, 0) << c.args[0] << " " << run.err;
        // Said in words; a move says what it found, from a model query after it.
        bool moves = c.what == 'tblP' || c.what == 'tblU';
        // The argument is repeated as it was typed, not as it was parsed: "+2147483647" keeps its
        // plus sign.
        std::string said =
            "the device took " + c.args[0] + " " + c.args.back() +
            (c.args.back() == "-1e-3" ? " (below 0: the tip counts as pressed whenever the tablet "
                                        "says it touches, at any pressure)"
                                      : "") +
            "\n";
        if (moves) {
            // For usb the argument is joined to the word, so "-1" reads "usb-1" and no argument
            // leaves plain "usb". For port it is the path itself.
            std::string port =
                c.what == 'tblU' ? "usb" + (c.args.size() > 1 ? c.args[1] : "") : c.args[1];
            said = "moved to " + port + ": ~#CT-0405-R V1.3-5\n";
        }
        EXPECT_EQ(run.out, said) << c.args[0];
        std::vector<FakeDevice::Call> calls = fDevice.Calls();
        // Then a question: a move's for the model, a setting's for the value in force.
        ASSERT_EQ(calls.size(), before + 2) << c.args[0];
        EXPECT_EQ(calls.back().message.what, moves ? 'tblM' : 'tblA') << c.args[0];
        const FakeDevice::Call& call = calls[before];
        EXPECT_EQ(call.device, "Tablet Device");
        // The code of a set request, written as a number so that the check doesn't lean on how a
        // compiler packs a character literal.
        EXPECT_EQ(call.code, 0x5f736574u) << c.args[0];
        EXPECT_EQ(call.message.what, c.what) << c.args[0];
        // Exactly one field with one value: anything extra in the message fails the test as surely
        // as something left out.
        ASSERT_EQ(call.message.Fields().size(), 1u) << c.args[0];
        const BMessage::Field& field = call.message.Fields()[0];
        EXPECT_EQ(field.name, c.field) << c.args[0];
        ASSERT_EQ(field.values.size(), 1u) << c.args[0];
        EXPECT_EQ(field.values[0], c.value) << c.args[0] << " " << c.args.back();
    }
}

TEST_F(CtlTest, ModelAsksWithGetAndPrintsTheAnswer) {
    // No tablet is an answer like any other: it goes to the output and the command exits 0.
    fDevice.SetModel("No tablet detected");
    Run run = Ctl({"model"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "No tablet detected\n");
    std::vector<FakeDevice::Call> calls = fDevice.Calls();
    // A question is not followed by a second one, unlike the settings and moves above.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0x5f676574u);
    EXPECT_EQ(calls[0].message.what, 'tblM');
}

TEST_F(CtlTest, AnAnswerOtherThanOkExitsNonZero) {
    fDevice.SetStatus(B_ERROR);
    Run run = Ctl({"button1", "3"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    // In words, without the platform's names for its status codes.
    EXPECT_EQ(run.err, "quorvane ctl: the device refused button1 3: it failed\n");
}

TEST_F(CtlTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // 2147483648 and -2147483649 lie one past each end of int32. 1e99 is a well-formed number but
    // too large for a float, so it counts as not finite. A leading space, a hex prefix and an
    // exponent are refused for whole numbers.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"button1", "8x"}, "not a whole number from -2147483648 to 2147483647"},
        {{"button1", ""}, "not a whole number from -2147483648 to 2147483647"},
        {{"button1", " 8"}, "not a whole number from -2147483648 to 2147483647"},
        {{"button2", "0x10"}, "not a whole number from -2147483648 to 2147483647"},
        {{"button4", "2147483648"}, "not a whole number from -2147483648 to 2147483647"},
        {{"snooze", "-2147483649"}, "not a whole number from -2147483648 to 2147483647"},
        {{"snooze", "1e3"}, "not a whole number from -2147483648 to 2147483647"},
        {{"threshold", "abc"}, "not a finite number"},
        {{"threshold", "0.5x"}, "not a finite number"},
        {{"threshold", "nan"}, "not a finite number"},
        {{"threshold", "inf"}, "not a finite number"},
        {{"threshold", "1e99"}, "not a finite number"},
        {{"button1"}, "needs N"},
        {{"snooze"}, "needs MICROSECONDS"},
        {{"threshold"}, "needs F"},
        {{"port"}, "needs PATH"},
        {{"model", "extra"}, "too many arguments"},
        {{"usb", "a", "b"}, "too many arguments"},
        {{"button1", "1", "2"}, "too many arguments"},
        {{"frobnicate"}, "unknown command"},
        {{}, "usage"},
    };
    for (const Case& c : cases) {
        Run run = Ctl(c.args);
        // With no arguments there is no args[0] to name the case by.
        std::string what = c.args.empty() ? "(nothing)" : c.args[0];
        // A mistake in the command line exits 64, apart from the 1 of a host that can't be
        // reached.
        EXPECT_EQ(run.status, 64) << what;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << what << ": " << run.err;
        EXPECT_EQ(run.out, "") << what;
    }
    // Checked once after all the cases: a single request from any of them would show here.
    EXPECT_EQ(fDevice.Calls().size(), 0u);
}

TEST_F(CtlTest, SaysSoWhenNoHostIsRunning) {
    // The variable still points at the socket's path, so the command looks in the right place and
    // finds nobody there.
    fServer.Stop();
    Run run = Ctl({"model"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no host running"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(CtlTest, HelpListsEveryCommandOnALineOfItsOwn) {
    Run run = Ctl({"--help"});
    EXPECT_EQ(run.status, 0);
    std::istringstream lines(run.out);
    std::vector<std::string> starts;
    for (std::string line; std::getline(lines, line);) {
        // Takes the first word of each line, past any indent; a blank line adds an empty string,
        // which matches no command.
        std::istringstream words(line);
        std::string first;
        words >> first;
        starts.push_back(first);
    }
    for (const char* command :
         {"model", "button1", "button2", "button4", "snooze", "threshold", "port", "usb"})
        EXPECT_EQ(std::count(starts.begin(), starts.end(), command), 1) << command;
    EXPECT_NE(run.out.find("QUORVANE_CONTROL_SOCKET"), std::string::npos);
}

}  // namespace
