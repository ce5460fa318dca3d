#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "E2eFixture.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

TEST_F(E2eTest, EventsPrintTheScriptedStrokeAsJson) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    // Hover, a double tap (each phase long enough for the 100 Hz loop to see it, the
    // two releases well inside the click time), then a stroke to the right.
    sim::PenPath path;
    path.Hold(pen(300, 300, 0, 0), 10);
    for (int tap = 0; tap < 2; tap++) {
        path.Hold(pen(300, 300, 0.6, 1), 15);
        path.Hold(pen(300, 300, 0, 0), 15);
    }
    path.Hold(pen(300, 300, 0.4, 1), 5).LineTo(pen(700, 500, 0.8, 1), 30);
    path.Hold(pen(700, 500, 0, 0), 15);
    tablet->SetPath(path.Samples(), sim::SerialTablet::PathEnd::kHold);

    HostProcess host({"events"}, env);
    ASSERT_TRUE(host.Started());
    Strings lines;
    Strings buttons = read_buttons(host, 8, 10000, &lines);
    EXPECT_EQ(buttons, Strings({"DOWN 1", "UP 0", "DOWN 1", "UP 0", "DOWN 1 clicks=2",
                                "UP 0 clicks=2", "DOWN 1", "UP 0"}))
        << host.Stderr();

    // "what" first, then the fields in message order.
    ASSERT_FALSE(lines.empty());
    const std::string& first = lines[0];
    EXPECT_EQ(first.rfind("{\"what\":\"B_MOUSE_MOVED\",\"when\":", 0), 0u) << first;
    const char* order[] = {"\"when\"",
                           "\"buttons\"",
                           "\"x\"",
                           "\"y\"",
                           "\"be:tablet_x\"",
                           "\"be:tablet_y\"",
                           "\"be:tablet_tilt_x\"",
                           "\"be:tablet_tilt_y\"",
                           "\"be:tablet_pressure\"",
                           "\"modifiers\""};
    size_t at = 0;
    for (const char* name : order) {
        size_t next = first.find(name, at);
        EXPECT_NE(next, std::string::npos) << name << " in " << first;
        at = next;
    }
    // Normalised over the Graphire's 1021 x 743 units.
    EXPECT_FLOAT_EQ(std::strtof(json_field(first, "x").c_str(), nullptr), 300.0f / 1021);
    EXPECT_EQ(json_field(first, "x"), json_field(first, "be:tablet_x"));

    // The stroke's moves carry the tip and a pressure above zero, left to right.
    float lastX = 0;
    int strokeMoves = 0;
    bool inStroke = false;
    int downs = 0;
    for (const std::string& line : lines) {
        std::string summary = button_summary(line);
        if (summary.rfind("DOWN", 0) == 0 && ++downs == 4)
            inStroke = true;
        if (summary.rfind("UP", 0) == 0 && inStroke)
            inStroke = false;
        if (inStroke && json_field(line, "what") == "B_MOUSE_MOVED") {
            strokeMoves++;
            EXPECT_EQ(json_field(line, "buttons"), "1");
            EXPECT_GT(std::strtof(json_field(line, "be:tablet_pressure").c_str(), nullptr), 0);
            float x = std::strtof(json_field(line, "x").c_str(), nullptr);
            EXPECT_GE(x, lastX);
            lastX = x;
        }
    }
    EXPECT_GT(strokeMoves, 3);

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
    // Stopped cleanly: the tablet was told to stop sending.
    EXPECT_TRUE(tablet->WaitForCommands(5, 2000000));
    Strings commands = tablet->Commands();
    EXPECT_EQ(commands.back(), "SP");
}

TEST_F(E2eTest, EventsStopsAfterCount) {
    sim::SerialTablet* tablet = AddTablet(sim::kPenPartner);
    sim::PenPath path;
    path.LineTo(pen(0, 0, 0, 0), 1).LineTo(pen(5000, 5000, 0, 0), 200);
    tablet->SetPath(path.Samples(), sim::SerialTablet::PathEnd::kRepeat);
    std::string out;
    EXPECT_EQ(run_host({"events", "--count", "5"}, env, &out), 0);
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, 5u);
}

TEST_F(E2eTest, DemoRunsOnItsOwn) {
    // The demo makes its own device root and settings, whatever the environment says.
    std::string out, err;
    EXPECT_EQ(run_host({"demo", "--count", "20"}, env, &out, &err), 0) << err;
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    EXPECT_EQ(lines, 20u);
    EXPECT_NE(err.find("Graphire tablet detected"), std::string::npos) << err;

    // Left to itself it draws the whole script, double click and stroke, and ends.
    std::string svg = root + "/demo.svg";
    EXPECT_EQ(run_host({"demo", "--svg", svg}, env, &out, &err), 0) << err;
    std::vector<std::string> buttons;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string summary = button_summary(out.substr(start, end - start));
        if (!summary.empty())
            buttons.push_back(summary);
    }
    EXPECT_EQ(buttons,
              std::vector<std::string>({"DOWN 1", "UP 0", "DOWN 1", "UP 0", "DOWN 1 clicks=2",
                                        "UP 0 clicks=2", "DOWN 1", "UP 0"}));
    FILE* file = fopen(svg.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char head[5] = {};
    EXPECT_EQ(fread(head, 1, 4, file), 4u);
    fclose(file);
    EXPECT_STREQ(head, "<svg");
}

TEST_F(E2eTest, ClearErrorsAndNonZeroExits) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"events"}, 2, "no tablet found on /dev/ports/serial3 (No such file or directory)"},

        {{"events", "--addon", "/nonexistent/TabletDevice.so"}, 3, "cannot load the tablet add-on"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run_host(c.args, env, &out, &err), c.code) << c.args[0];
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }

    // No USB bus at all: the add-on's own word for it has no line end, and the host's
    // line starts after it.
    {
        std::string out, err;
        EXPECT_EQ(run_host({"events", "--usb"}, env, &out, &err), 2);
        EXPECT_EQ(err, "BLAGHR!\nquorvane: no tablet found on usb\n");
    }

    // A port the settings name that is not a serial line, and one that is a line
    // without a tablet.
    test_support::write_file(root + "/plain");
    WriteSettings("port = " + root + "/plain\n");
    std::string out, err;
    EXPECT_EQ(run_host({"events"}, env, &out, &err), 2);
    EXPECT_NE(err.find("no tablet found on " + root + "/plain (not a serial line)"),
              std::string::npos)
        << err;
    sim::SerialTablet* silent = AddTablet(sim::kUD, "/dev/ttyQ7");
    silent->SetNoReply(true);
    WriteSettings("port = /dev/ttyQ7\n");
    EXPECT_EQ(run_host({"events"}, env, &out, &err), 2);
    EXPECT_NE(err.find("no tablet found on /dev/ttyQ7\n"), std::string::npos) << err;

    // A line whose peer stopped reading: the first command cannot be written, and the
    // host says so rather than hang.
    test_support::JammedLine jammed;
    ASSERT_FALSE(jammed.Path().empty());
    Link("/dev/ttyQ8", jammed.Path());
    WriteSettings("port = /dev/ttyQ8\n");
    EXPECT_EQ(run_host({"events"}, env, &out, &err), 2);
    EXPECT_NE(err.find("no tablet found on /dev/ttyQ8 (it takes nothing written to it)"),
              std::string::npos)
        << err;
}

// A bad command line is one line saying what is wrong and a pointer to help, on
// standard error, with status 64; numbers out of their documented range are refused
// before they are converted.
TEST_F(E2eTest, BadCommandLinesAreOneLineAndAPointerToHelp) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"events", "--count"}, "--count needs a whole number from 0 to 1000000000000"},
        {{"events", "--count", "1.5"}, "--count needs a whole number from 0 to 1000000000000"},
        {{"events", "--count", "1e30"}, "--count needs a whole number from 0 to 1000000000000"},
        {{"events", "--count", "inf"}, "--count needs a whole number from 0 to 1000000000000"},
        {{"events", "--count", "-1"}, "--count needs a whole number from 0 to 1000000000000"},
        {{"events", "--count="}, "--count needs a whole number from 0 to 1000000000000"},
        {{"events", "--seconds", "1e10"}, "--seconds needs a number from 0 to 1000000000"},
        {{"events", "--seconds", "1e300"}, "--seconds needs a number from 0 to 1000000000"},
        {{"events", "--seconds", "nan"}, "--seconds needs a number from 0 to 1000000000"},
        {{"events", "--seconds", "0x10"}, "--seconds needs a number from 0 to 1000000000"},
        {{"replay", "x.rec", "--speed", "0"}, "--speed needs a number from 0.000001 to 1000000"},
        {{"replay", "x.rec", "--speed=1e-300"}, "--speed needs a number from 0.000001 to 1000000"},
        {{"events", "--addon", ""}, "--addon needs a path"},
        {{"events", "--addon="}, "--addon needs a path"},
        {{"events", "--verbose=yes"}, "--verbose takes no value"},
        {{"events", "--apply-desktop-settings=1"}, "--apply-desktop-settings takes no value"},
        {{"events", "--port"}, "--port needs a port name"},
        {{"watch", "--sim-usb="}, "--sim-usb needs a file name"},
        {{"demo", "--wake", "sometimes"}, "--wake needs poll or report"},
        {{"demo", "--model"}, "--model needs PenTablet or PenPartner"},
        {{"record", "x.rec", "--events", ""}, "--events needs a file name"},
        {{"events", "--bogus"}, "unknown option --bogus for events"},
        {{"events", "--svg", "x.svg"}, "unknown option --svg for events"},
        {{"list", "--all"}, "unknown option --all for list"},
        {{"run", "--count", "3"}, "run takes no --count"},
        {{"replay"}, "replay needs the recording's file name first"},
        {{"record", "--port", "/dev/ttyS0"}, "record needs the recording's file name first"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"help", "frobnicate"}, "no command frobnicate"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run_host(c.args, env, &out, &err), 64) << c.args[0] << " " << c.says;
        std::string command = c.args[0] == "frobnicate" || c.args[0] == "help" ? "" : c.args[0];
        EXPECT_EQ(err, std::string("quorvane: ") + c.says + "\nTry 'quorvane help" +
                           (command.empty() ? "" : " " + command) + "'.\n");
        EXPECT_EQ(out, "") << c.says;
    }
}

// --name=value is --name value, for every option that takes a value.
TEST_F(E2eTest, OptionsTakeTheirValueAfterAnEqualsSign) {
    std::string out, err, svg = root + "/drawn.svg";
    EXPECT_EQ(run_host({"demo", "--count=3", "--svg=" + svg, "--wake=report"}, env, &out, &err), 0)
        << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(access(svg.c_str(), F_OK), 0);
}

// The demo ends when its stroke is drawn, also when a limit it never reaches is given.
TEST_F(E2eTest, DemoEndsWithItsStrokeWhateverTheLimits) {
    std::string out, err;
    EXPECT_EQ(run_host({"demo", "--count", "100000", "--seconds", "1000000000"}, env, &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("\"clicks\":2"), std::string::npos) << "the whole stroke was drawn";
}

// A stop request ends a run given the longest time there is, at once.
TEST_F(E2eTest, SigtermEndsARunWithTheLongestSeconds) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    tablet->SetPath(sim::demo_stroke(sim::kGraphire), sim::SerialTablet::PathEnd::kRepeat);
    HostProcess host({"events", "--seconds", "1000000000"}, env);
    ASSERT_TRUE(host.Started());
    std::string line;
    ASSERT_TRUE(host.ReadLine(&line, 10000)) << host.Stderr();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
}

// Whatever the add-on prints on standard output (the reader's line when it misses its
// lock) goes to standard error, and the stream stays one JSON object a line.
TEST_F(E2eTest, WhatTheAddOnPrintsStaysOutOfTheJsonStream) {
    std::string out, err;
    ASSERT_EQ(
        run_host({"events", "--addon", QUORVANE_PRINTING_ADDON, "--count", "2"}, env, &out, &err),
        0)
        << err;
    EXPECT_EQ(out,
              "{\"what\":\"B_MOUSE_MOVED\",\"buttons\":0,\"x\":0.25,\"y\":0.5}\n"
              "{\"what\":\"B_MOUSE_MOVED\",\"buttons\":0,\"x\":0.75,\"y\":0.5}\n");
    EXPECT_NE(err.find("Tablet::SerialThread: Couldn't get lock in thread\n"), std::string::npos)
        << err;
}

// The last button message of JSON lines, and the "buttons" of the last line.
std::pair<std::string, std::string> how_it_ends(const std::string& text) {
    std::istringstream lines(text);
    std::string line, lastButton, lastLine;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        lastLine = line;
        if (!button_summary(line).empty())
            lastButton = button_summary(line);
    }
    return {lastButton, json_field(lastLine, "buttons")};
}

// However a run ends, its output does not end with the pen's button down: the device
// stops first, and the releases it sends then are written too.
TEST_F(E2eTest, ARunsOutputEndsWithWhatThePenHeldReleased) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    sim::PenPath path;
    path.Hold(pen(2000, 2000, 0, 0), 5).Hold(pen(2000, 2000, 0.6, 1), 5);
    tablet->SetPath(path.Samples(), sim::SerialTablet::PathEnd::kHold);
    const std::pair<std::string, std::string> released{"UP 0", "0"};

    std::string out, err;
    ASSERT_EQ(run_host({"events", "--seconds", "2"}, env, &out, &err), 0) << err;
    ASSERT_NE(out.find("\"what\":\"B_MOUSE_DOWN\""), std::string::npos) << out;
    EXPECT_EQ(how_it_ends(out), released) << "after --seconds";

    HostProcess host({"events"}, env);
    ASSERT_TRUE(host.Started());
    std::vector<std::string> lines;
    ASSERT_EQ(read_buttons(host, 1, 10000, &lines), Strings({"DOWN 1"})) << host.Stderr();
    host.Signal(SIGINT);
    std::string line;
    while (host.ReadLine(&line, 10000))
        lines.push_back(line);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    EXPECT_EQ(how_it_ends(text), released) << "after SIGINT";

    std::string events = root + "/held.events";
    ASSERT_EQ(run_host({"record", root + "/held.rec", "--seconds", "2", "--events", events}, env,
                       &out, &err),
              0)
        << err;
    std::ifstream file(events);
    std::stringstream written;
    written << file.rdbuf();
    EXPECT_EQ(how_it_ends(written.str()), released) << "in record's events file";
    EXPECT_EQ(how_it_ends(out), released) << "in record's output";
}

// Every output is checked before the run: a drawing that cannot be made, a standard
// output that is closed. One that fails during the run is said at its end.
TEST_F(E2eTest, OutputsAreCheckedBeforeTheRun) {
    std::string out, err, svg = root + "/no/such/dir/drawn.svg";
    test_support::write_file(root + "/any.rec", "not read before the drawing is made");
    for (const char* command : {"demo", "replay"}) {
        Strings args = {command, "--svg", svg, "--count", "3"};
        if (std::string(command) == "replay")
            args.insert(args.begin() + 1, root + "/any.rec");
        EXPECT_EQ(run_host(args, env, &out, &err), 73) << command;
        EXPECT_EQ(err, "quorvane: cannot write " + svg + ": No such file or directory\n")
            << command;
    }
    auto shell = [&](const std::string& redirect) {
        std::string errPath = root + "/shell.err";
        std::string line =
            std::string(QUORVANE_BIN) + " demo --count 3 " + redirect + " 2>" + errPath;
        int status = std::system(line.c_str());
        std::ifstream in(errPath);
        err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(shell(">&-"), 73);
    EXPECT_EQ(err, "quorvane: standard output is closed, so the messages have nowhere to go\n");
    EXPECT_EQ(shell(">/dev/full"), 74);
    EXPECT_NE(err.find("quorvane: standard output did not take every message\n"), std::string::npos)
        << err;
}

}  // namespace
}  // namespace e2e
