// record and replay through the quorvane binary: the demo recorded and played back
// on both simulators, a recording made at a port and stopped by a signal, and files
// that replay refuses.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "E2eFixture.h"
#include "Recording.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

// What a message says, as the round trip compares it.
struct Said {
    std::string what;
    std::string buttons;
    std::string clicks;
    double x, y, pressure;
    std::string wheel;
};

std::vector<Said> said(const std::string& out) {
    std::vector<Said> messages;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto number = [&](const char* key) {
            return std::strtod(json_field(line, key).c_str(), nullptr);
        };
        messages.push_back({json_field(line, "what"), json_field(line, "buttons"),
                            json_field(line, "clicks"), number("x"), number("y"),
                            number("be:tablet_pressure"), json_field(line, "be:wheel_delta_y")});
    }
    return messages;
}

std::string show(const Said& m) {
    std::ostringstream text;
    text << m.what << " buttons=" << m.buttons << " clicks=" << m.clicks << " x=" << m.x
         << " y=" << m.y << " pressure=" << m.pressure;
    return text.str();
}

// The add-on's event loop decodes each report once, but how the reports fall into
// its 10 ms passes varies from run to run, of the demo itself as of a replay.
// Compared: every button message (what, buttons, clicks) in order and where it
// happened; the wheel's turns in order, each the sum of its movement; and the path:
// each move of either run lies within a few reports' travel of the path the other
// drew with the same buttons.
void expect_same_messages(const std::string& recordedOut, const std::string& replayedOut) {
    const double kNear = 0.02;  // of the tablet's width; a report moves the demo's pen ~0.003
    std::vector<Said> a = said(recordedOut), b = said(replayedOut);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    auto buttons = [](const std::vector<Said>& all) {
        std::vector<Said> kept;
        for (const Said& m : all) {
            if (m.what == "B_MOUSE_DOWN" || m.what == "B_MOUSE_UP")
                kept.push_back(m);
        }
        return kept;
    };
    std::vector<Said> ba = buttons(a), bb = buttons(b);
    ASSERT_EQ(ba.size(), bb.size());
    for (size_t i = 0; i < ba.size(); i++) {
        EXPECT_EQ(ba[i].what, bb[i].what) << "button message " << i;
        EXPECT_EQ(ba[i].buttons, bb[i].buttons) << "button message " << i;
        EXPECT_EQ(ba[i].clicks, bb[i].clicks) << "button message " << i;
        EXPECT_NEAR(ba[i].x, bb[i].x, kNear) << show(ba[i]) << " / " << show(bb[i]);
        EXPECT_NEAR(ba[i].y, bb[i].y, kNear) << show(ba[i]) << " / " << show(bb[i]);
    }
    // A turn is a run of wheel messages one way; each report's movement counts once,
    // in whichever message, so the turns add up the same.
    auto turns = [](const std::vector<Said>& all) {
        std::vector<double> kept;
        for (const Said& m : all) {
            if (m.what != "B_MOUSE_WHEEL_CHANGED")
                continue;
            double delta = std::strtod(m.wheel.c_str(), nullptr);
            if (kept.empty() || (kept.back() > 0) != (delta > 0))
                kept.push_back(delta);
            else
                kept.back() += delta;
        }
        return kept;
    };
    std::vector<double> ta = turns(a), tb = turns(b);
    ASSERT_EQ(ta.size(), tb.size());
    for (size_t i = 0; i < ta.size(); i++)
        EXPECT_NEAR(ta[i], tb[i], 1e-6) << "turn " << i;
    // The path as the other run drew it: from each message with a position to the
    // next, with the buttons of the first. A pass that came late (a busy machine)
    // makes a longer segment, not a gap.
    auto positions = [](const std::vector<Said>& all) {
        std::vector<Said> kept;
        for (const Said& m : all) {
            if (m.what != "B_MOUSE_WHEEL_CHANGED")
                kept.push_back(m);
        }
        return kept;
    };
    auto covered = [&](const std::vector<Said>& from, const std::vector<Said>& by) {
        for (const Said& m : from) {
            bool near = false;
            for (size_t i = 0; i < by.size() && !near; i++) {
                const Said& p = by[i];
                const Said& q = i + 1 < by.size() ? by[i + 1] : p;
                if (p.buttons != m.buttons && q.buttons != m.buttons)
                    continue;
                double dx = q.x - p.x, dy = q.y - p.y;
                double length = dx * dx + dy * dy;
                double t = length > 0 ? ((m.x - p.x) * dx + (m.y - p.y) * dy) / length : 0;
                // A segment drawn with other buttons counts only at its end.
                t = p.buttons == m.buttons ? std::max(0.0, std::min(1.0, t)) : 1;
                near = std::hypot(p.x + t * dx - m.x, p.y + t * dy - m.y) <= kNear;
            }
            EXPECT_TRUE(near) << show(m) << " has no counterpart";
        }
    };
    std::vector<Said> pa = positions(a), pb = positions(b);
    covered(pa, pb);
    covered(pb, pa);
    // How many passes made a message depends on how busy the machine was; the path
    // above holds the content. A run that lost much of it still shows here.
    EXPECT_GE(a.size() * 2, b.size());
    EXPECT_GE(b.size() * 2, a.size());
}

// The file an output is written in until it is whole: ".NAME.XXXXXX" beside it.
std::string temporary_beside(const std::string& path) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string prefix = "." + path.substr(path.rfind('/') + 1) + ".";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename();
        if (name.rfind(prefix, 0) == 0)
            return entry.path();
    }
    return "";
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header's lines after the range: who recorded, when, and under which settings.
void expect_made_by(const std::string& text, const std::string& wake, const std::string& snooze) {
    std::string after = "driver " QUORVANE_VERSION "\ndate ";
    size_t at = text.find("\n" + after);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    std::string date = text.substr(at + 1 + after.size(), 21);
    EXPECT_EQ(date.size(), 21u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date.substr(10, 1) + date.substr(19, 2), "TZ\n") << date;
    EXPECT_NE(text.find("\nsetting wake " + wake + "\nsetting snooze " + snooze +
                        "\nsetting threshold 0.15\nsetting button1 1\nsetting button2 2\n"
                        "setting button4 4\n"
                        // and the desktop's, keys of one word, values as their lines
                        "setting area 0 0 1 1\nsetting rotation 0\n"
                        "setting pressure_curve 0 0 1 1\n"),
              std::string::npos)
        << text.substr(0, 400);
}

TEST_F(E2eTest, DemoRecordedAndReplayedOverTheSerialLineSaysTheSame) {
    std::string recording = root + "/serial.rec";
    std::string recordedOut, replayedOut, err;
    ASSERT_EQ(run_host({"demo", "--record", recording}, env, &recordedOut, &err), 0) << err;

    // The header names what detection found; detection's exchange comes first.
    std::string text = read_text(recording);
    EXPECT_EQ(text.rfind("quorvane-recording 2\nkind serial\nport /dev/ports/serial3\n"
                         "family Graphire\nmodel ~#ET-0405-C V1.1-2\nrange 1020 742\n",
                         0),
              0u)
        << text.substr(0, 300);
    expect_made_by(text, "poll", "10000");
    EXPECT_NE(text.find(" host \"~#\\r\"\n"), std::string::npos);
    EXPECT_NE(text.find(" tablet \"~#ET-0405-C V1.1-2\\r\"\n"), std::string::npos);
    EXPECT_NE(text.find(" host \"ST\\r\"\n"), std::string::npos);
    EXPECT_NE(text.find(" tablet a0 "), std::string::npos);  // packets, sync byte first
    EXPECT_EQ(text.substr(text.size() - 5), " end\n");

    ASSERT_EQ(run_host({"replay", recording}, env, &replayedOut, &err), 0) << err;
    expect_same_messages(recordedOut, replayedOut);
}

// "--record -" puts the recording on standard output, whole and alone, as record - does;
// the log lines stay on standard error.
TEST_F(E2eTest, DemoRecordedToStandardOutputPutsTheRecordingThereAlone) {
    std::string out, err;
    ASSERT_EQ(run_host({"demo", "--record", "-"}, env, &out, &err), 0) << err;
    EXPECT_EQ(out.rfind("quorvane-recording 2\nkind serial\n", 0), 0u) << out.substr(0, 300);
    EXPECT_EQ(out.substr(out.size() - 5), " end\n");
    EXPECT_EQ(out.find("\"what\""), std::string::npos);  // no message among the records
    EXPECT_EQ(err.find("quorvane-recording"), std::string::npos) << err;
    EXPECT_NE(err.find(" records in standard output"), std::string::npos) << err;
    std::string recording = root + "/from-stdout.rec", replayed;
    test_support::write_file(recording, out);
    ASSERT_EQ(run_host({"replay", recording}, env, &replayed, &err), 0) << err;
    EXPECT_NE(replayed.find("\"what\":\"B_MOUSE_DOWN\""), std::string::npos) << replayed;
}

TEST_F(E2eTest, DemoRecordedAndReplayedOverUsbSaysTheSame) {
    std::string recording = root + "/usb.rec";
    std::string recordedOut, replayedOut, err;
    ASSERT_EQ(run_host({"demo", "--usb", "--record", recording}, env, &recordedOut, &err), 0)
        << err;
    std::string text = read_text(recording);
    EXPECT_EQ(text.rfind("quorvane-recording 2\nkind usb\nport /dev/bus/usb/0/1\nfamily USB\n"
                         "model USB Pen Tablet\nrange 10206 7422\ndriver ",
                         0),
              0u)
        << text.substr(0, 300);
    for (const char* record :
         {" version 0x0015\n", " device 12 01 ", " configuration 0 09 02 ",
          " endpoint 0 0 0 07 05 81 03 ", " string 2 30 1e 03 55 00 ", " configure 0 ok\n",
          " control 0x21 0x0b 1 0 0 ok\n", " poll 0 0\n", " report 0 0 02 "})
        EXPECT_NE(text.find(record), std::string::npos) << record;

    ASSERT_EQ(run_host({"replay", recording}, env, &replayedOut, &err), 0) << err;
    EXPECT_NE(err.find("replay: " + recording +
                       ", recorded on /dev/bus/usb/0/1 (usb, USB USB Pen Tablet)"),
              std::string::npos)
        << err;
    expect_same_messages(recordedOut, replayedOut);
}

// A message as a round trip woken by reports compares it: every field but the stamp.
std::string exactly(const std::string& line) {
    std::string text = json_field(line, "what");
    for (const char* key : {"buttons", "clicks", "x", "y", "be:tablet_pressure", "be:tablet_tilt_x",
                            "be:tablet_tilt_y", "be:tablet_eraser", "be:wheel_delta_y"})
        text += std::string(" ") + key + "=" + json_field(line, key);
    return text;
}

std::vector<std::string> exact_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(exactly(line));
    return lines;
}

// How many of the messages say `part`.
long count_saying(const std::vector<std::string>& messages, const std::string& part) {
    return std::count_if(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

// The run's messages made of its reports: without a last move with nothing pressed
// and no pressure where the message before it was. Stopping makes that one (the
// tablet reports nothing pressed once stopped, and a release leaves the pressure of
// the move before it as the one to compare with), and whether the event loop's last
// pass or none sends it depends on how the stop falls against that pass, in the run
// and in the replay alike.
std::vector<std::string> of_the_reports(std::vector<std::string> lines) {
    size_t n = lines.size();
    auto place = [](const std::string& m) {
        return m.substr(m.find(" x="), m.find(" be:tablet_pressure=") - m.find(" x="));
    };
    if (n >= 2 && lines[n - 1].rfind("B_MOUSE_MOVED buttons=0 ", 0) == 0 &&
        lines[n - 1].find(" be:tablet_pressure=0 ") != std::string::npos &&
        place(lines[n - 1]) == place(lines[n - 2]))
        lines.pop_back();
    return lines;
}

// The recorded run's messages and the replay's, one for one, each naming its place.
// Runs of unequal length are compared as far as the shorter goes, so that a failure
// shows where they part.
void expect_exactly_the_same(const std::vector<std::string>& recorded,
                             const std::vector<std::string>& replayed) {
    const std::vector<std::string> a = of_the_reports(recorded);
    const std::vector<std::string> b = of_the_reports(replayed);
    const std::vector<std::string>& longer = a.size() > b.size() ? a : b;
    std::string more;
    for (size_t i = std::min(a.size(), b.size()); i < longer.size(); i++)
        more += "\n  " + longer[i];
    EXPECT_EQ(a.size(), b.size()) << "the longer one goes on with:" << more;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++) {
        ASSERT_EQ(a[i], b[i]) << "message " << i << " of " << a.size() << " and " << b.size();
    }
}

// Woken by reports, the add-on makes a pass of every packet, so that how packets fall
// into passes no longer depends on the machine: the recording plays back as the very
// messages of the run it was made of, one for one.
TEST_F(E2eTest, RecordedAndReplayedWokenByReportsSaysExactlyTheSame) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire, "/dev/ttyUSB0");
    std::vector<sim::PenSample> stroke = sim::demo_stroke(sim::kGraphire);
    // Then the side button, in the stroke's last packet: its press is the last
    // message, and once it is out the recording holds every packet. (A packet that
    // crossed the driver's "SP" would be played only after a "SP" that never comes.)
    stroke.push_back(pen(700, 300, 0, 2));
    tablet->SetPath(stroke);
    WriteSettings("wake = report\n");

    std::string recording = root + "/exact.rec";
    HostProcess host({"record", recording, "--port", "/dev/ttyUSB0"}, env);
    ASSERT_TRUE(host.Started());
    std::string recorded, line;
    while (json_field(line, "what") != "B_MOUSE_DOWN" || json_field(line, "buttons") != "2") {
        ASSERT_TRUE(host.ReadLine(&line, 20000)) << host.Stderr();
        recorded += line + "\n";
    }
    host.Signal(SIGTERM);
    while (host.ReadLine(&line, 20000))
        recorded += line + "\n";
    ASSERT_EQ(host.Wait(10000), 0) << host.Stderr();

    std::string replayed, err;
    ASSERT_EQ(run_host({"replay", recording}, env, &replayed, &err), 0) << err;
    std::vector<std::string> a = exact_lines(recorded);
    // The double tap became a double click, and every packet of the stroke a move.
    EXPECT_EQ(count_saying(a, " clicks=2 "), 2);
    EXPECT_GT(count_saying(a, "B_MOUSE_MOVED"), 250);
    // The press is the tablet's last news; the release after it is the stop's.
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[a.size() - 2].rfind("B_MOUSE_DOWN buttons=2 ", 0), 0u) << a[a.size() - 2];
    EXPECT_EQ(a.back().rfind("B_MOUSE_UP buttons=0 ", 0), 0u) << a.back();
    expect_exactly_the_same(a, exact_lines(replayed));
}

// The same over USB: the demo's puck and its wheel, woken by reports on both sides.
TEST_F(E2eTest, DemoRecordedAndReplayedOverUsbWokenByReportsSaysExactlyTheSame) {
    std::string recording = root + "/usb-exact.rec";
    std::string recorded, replayed, err;
    EXPECT_EQ(run_host({"demo", "--wake", "sometimes"}, env, &recorded, &err), 64);
    EXPECT_NE(err.find("quorvane: --wake needs poll or report"), std::string::npos) << err;
    ASSERT_EQ(run_host({"demo", "--usb", "--wake", "report", "--record", recording}, env, &recorded,
                       &err),
              0)
        << err;
    expect_made_by(read_text(recording), "report", "1000");
    // The recording's settings, not the user's, are what it plays under.
    WriteSettings("wake = poll\nthreshold = 0.5\n");
    ASSERT_EQ(run_host({"replay", recording}, env, &replayed, &err), 0) << err;
    EXPECT_NE(err.find("\nreplay: with the recording's settings: wake report, snooze 1000, "
                       "threshold 0.15, button1 1, button2 2, button4 4\n"),
              std::string::npos)
        << err;
    std::vector<std::string> a = exact_lines(recorded);
    EXPECT_EQ(count_saying(a, " clicks=2 "), 2);
    EXPECT_GT(count_saying(a, "B_MOUSE_WHEEL_CHANGED"), 0);
    expect_exactly_the_same(a, exact_lines(replayed));

    // Unless told otherwise: the user's, or a file's.
    EXPECT_EQ(
        run_host({"replay", recording, "--user-settings", "--count", "1"}, env, &replayed, &err),
        0);
    EXPECT_NE(err.find("replay: with your settings: wake poll, snooze 10000, threshold 0.5,"),
              std::string::npos)
        << err;
    std::string other = root + "/other_settings";
    test_support::write_file(other, "snooze = 2000\n");
    EXPECT_EQ(
        run_host({"replay", recording, "--settings", other, "--count", "1"}, env, &replayed, &err),
        0);
    EXPECT_NE(err.find("replay: with the settings in " + other + ": wake poll, snooze 2000,"),
              std::string::npos)
        << err;
    EXPECT_EQ(run_host({"replay", recording, "--settings", root}, env, &replayed, &err), 66);
    EXPECT_NE(err.find("quorvane: cannot read " + root + ": "), std::string::npos) << err;

    // Lines that name no setting are counted in one line; a file of nothing but them is
    // no settings file, and one the settings file's reader refuses plays nothing.
    test_support::write_file(other, "# mine\nsnooze = 2000\ncolour = blue\nsize = 3\n");
    EXPECT_EQ(
        run_host({"replay", recording, "--settings", other, "--count", "1"}, env, &replayed, &err),
        0);
    EXPECT_NE(err.find("replay: 2 lines of " + other +
                       " name no setting we know, passed over (lines 3, 4)\n"),
              std::string::npos)
        << err;
    std::string lines;
    for (int i = 0; i < 190; i++)
        lines += "word" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    test_support::write_file(other, lines);
    EXPECT_EQ(run_host({"replay", recording, "--settings", other}, env, &replayed, &err), 65);
    EXPECT_EQ(err, "quorvane: " + other +
                       " names no setting, so it is no Tablet_Settings: nothing played\n");
    test_support::write_file(other, "snooze = 2000\nbutton1 = -1\n");
    EXPECT_EQ(run_host({"replay", recording, "--settings", other}, env, &replayed, &err), 65);
    EXPECT_EQ(err, "quorvane: " + other +
                       " line 2: button1 \"-1\": a button's pointer buttons are a whole number "
                       "from 0 to 15: nothing played\n");
    EXPECT_EQ(replayed, "");
}

// "-" writes the recording to standard output as it goes; the messages then go only
// to --events. What it wrote plays back.
TEST_F(E2eTest, RecordToStandardOutput) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire, "/dev/ttyUSB0");
    tablet->SetPath({pen(100, 100, 0, 0), pen(200, 100, 0.6, 1), pen(300, 100, 0, 0)},
                    sim::SerialTablet::PathEnd::kHold);
    std::string recording, err;
    std::string events = root + "/events.json";
    ASSERT_EQ(
        run_host({"record", "-", "--port", "/dev/ttyUSB0", "--count", "3", "--events", events}, env,
                 &recording, &err),
        0)
        << err;
    EXPECT_EQ(recording.rfind("quorvane-recording 2\nkind serial\nport /dev/ttyUSB0\n", 0), 0u)
        << recording;
    EXPECT_EQ(recording.find("\"what\""), std::string::npos) << recording;
    EXPECT_EQ(recording.substr(recording.size() - 5), " end\n");
    EXPECT_NE(err.find(" records in standard output\n"), std::string::npos) << err;
    std::string recorded = read_text(events);
    EXPECT_NE(recorded.find("\"what\":\"B_MOUSE_DOWN\""), std::string::npos) << recorded;

    std::string path = root + "/from-stdout.rec";
    test_support::write_file(path, recording);
    std::string replayed;
    ASSERT_EQ(run_host({"replay", path}, env, &replayed, &err), 0) << err;
    EXPECT_NE(replayed.find("\"what\":\"B_MOUSE_DOWN\""), std::string::npos) << replayed;
}

// The presses, releases and clicks of a run, in order.
std::vector<std::string> buttons_and_clicks(const std::string& out) {
    std::vector<std::string> said;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::string what = json_field(line, "what");
        if (what == "B_MOUSE_DOWN" || what == "B_MOUSE_UP")
            said.push_back(what + " " + json_field(line, "buttons") +
                           " clicks=" + json_field(line, "clicks"));
    }
    return said;
}

// However fast a recording plays, each report still reaches the add-on as a pass of
// its own: the polling add-on would otherwise see only the newest of those that came
// between two passes, and lose the presses in between.
TEST_F(E2eTest, ReplayFasterKeepsEveryPressReleaseAndClick) {
    struct Case {
        const char* name;
        Strings demo;
        Strings speeds;  // every report takes a polling pass, 10 ms: each costs seconds
    } cases[] = {{"serial", {"demo"}, {"10", "100", "10000"}}, {"USB", {"demo", "--usb"}, {"100"}}};
    for (const Case& c : cases) {
        std::string recording = root + "/speed.rec";
        std::string recorded, err;
        Strings demo = c.demo;
        demo.insert(demo.end(), {"--record", recording});
        ASSERT_EQ(run_host(demo, env, &recorded, &err), 0) << c.name << err;
        std::vector<std::string> expected = buttons_and_clicks(recorded);
        ASSERT_GE(expected.size(), 4u) << c.name << recorded;
        for (const std::string& speed : c.speeds) {
            std::string replayed;
            ASSERT_EQ(run_host({"replay", recording, "--speed", speed}, env, &replayed, &err), 0)
                << c.name << " " << speed << err;
            EXPECT_EQ(buttons_and_clicks(replayed), expected) << c.name << " at --speed " << speed;
            // A pass each 10 ms cannot take a report a pass that fast, and says so.
            EXPECT_NE(err.find("replay: the add-on could not take the reports at --speed " + speed),
                      std::string::npos)
                << err;
        }
    }
}

// The first USB tablet: its mode request and 7-byte reports are recorded, and the
// recording plays back as the run it was made of.
TEST_F(E2eTest, DemoOfTheFirstUsbTabletRecordedAndReplayedSaysExactlyTheSame) {
    std::string recording = root + "/penpartner.rec";
    std::string recorded, replayed, err;
    EXPECT_EQ(run_host({"demo", "--model", "PenPartner"}, env, &recorded, &err), 64);
    EXPECT_NE(err.find("quorvane: --model is the simulated USB tablet's, with --usb"),
              std::string::npos)
        << err;
    EXPECT_EQ(run_host({"demo", "--usb", "--model", "Tablet9"}, env, &recorded, &err), 64);
    EXPECT_NE(err.find("quorvane: --model needs PenTablet or PenPartner"), std::string::npos)
        << err;
    ASSERT_EQ(run_host({"demo", "--usb", "--model", "PenPartner", "--wake", "report", "--record",
                        recording},
                       env, &recorded, &err),
              0)
        << err;
    std::string text = read_text(recording);
    EXPECT_EQ(text.rfind("quorvane-recording 2\nkind usb\nport /dev/bus/usb/0/1\n"
                         "family USB-PenPartner\nmodel Wacom PenPartner\nrange 5040 3780\ndriver ",
                         0),
              0u)
        << text.substr(0, 300);
    for (const char* record :
         {" device 12 01 00 02 00 00 00 40 6a 05 00 00 ", " control 0x21 0x09 770 0 2 ok\n",
          " control 0x21 0x0b 1 0 0 stall\n"})
        EXPECT_NE(text.find(record), std::string::npos) << record;
    // Reports of 7 bytes, ID 2 first.
    size_t report = text.find(" report 0 0 02 ");
    ASSERT_NE(report, std::string::npos);
    std::string line = text.substr(report, text.find('\n', report) - report);
    EXPECT_EQ(line.size(), std::string(" report 0 0").size() + 7 * 3) << line;
    // And what it decodes to, in the 7-byte form.
    EXPECT_EQ(text.compare(text.find('\n', report) + 1, 4, "# x "), 0) << text.substr(report, 120);

    WriteSettings("wake = report\n");
    ASSERT_EQ(run_host({"replay", recording}, env, &replayed, &err), 0) << err;
    std::vector<std::string> a = exact_lines(recorded);
    EXPECT_EQ(count_saying(a, " clicks=2 "), 2);
    EXPECT_GT(count_saying(a, "B_MOUSE_MOVED buttons=1 "), 100);
    expect_exactly_the_same(a, exact_lines(replayed));
}

TEST_F(E2eTest, RecordTakesThePortGivenAndEndsCompleteOnSigterm) {
    // The settings name another tablet, which is never spoken to.
    sim::SerialTablet* configured = AddTablet(sim::kGraphire, "/dev/ports/serial2");
    sim::SerialTablet* tablet = AddTablet(sim::kPenPartner, "/dev/ttyUSB0");
    sim::PenPath path;
    path.LineTo(pen(100, 100, 0, 0), 1).LineTo(pen(4000, 3000, 0, 0), 200);
    tablet->SetPath(path.Samples(), sim::SerialTablet::PathEnd::kRepeat);
    tablet->SetPacketRate(50);
    WriteSettings("port = /dev/ports/serial2\n");

    std::string recording = root + "/port.rec";
    std::string events = root + "/port.events";
    HostProcess host({"record", recording, "--port", "/dev/ttyUSB0", "--events", events}, env);
    ASSERT_TRUE(host.Started());
    std::string line;
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(host.ReadLine(&line, 10000)) << host.Stderr();
    // Written as it goes, under a temporary name beside it until it is whole: the
    // packets are in that file while the recording runs, and nothing is at the path.
    std::string temporary = temporary_beside(recording);
    ASSERT_FALSE(temporary.empty());
    EXPECT_TRUE(test_support::wait_until(
        [&] { return read_text(temporary).find(" tablet ") != std::string::npos; }));
    EXPECT_EQ(read_text(temporary).find(" end\n"), std::string::npos);
    EXPECT_NE(access(recording.c_str(), F_OK), 0);

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(10000), 0) << host.Stderr();
    std::string text = read_text(recording);
    EXPECT_NE(text.find("\nport /dev/ttyUSB0\nfamily PenPartner\nmodel ~#CT-0405-R V1.3-5\n"
                        "range 5040 3780\n"),
              std::string::npos)
        << text.substr(0, 300);
    EXPECT_EQ(text.substr(text.size() - 5), " end\n");
    // Stopped cleanly: the tablet's "SP" went through the tap before the end.
    EXPECT_NE(text.rfind(" host \"SP\\r\""), std::string::npos);
    EXPECT_TRUE(configured->Commands().empty());
    EXPECT_EQ(read_text(events).rfind("{\"what\":\"B_MOUSE_MOVED\"", 0), 0u);

    // And it plays.
    std::string out, err;
    EXPECT_EQ(run_host({"replay", recording, "--count", "5"}, env, &out, &err), 0) << err;
    EXPECT_EQ(said(out).size(), 5u);
}

// After each packet the recording says what it decodes to, and the replay, which skips
// comments, plays it.
TEST_F(E2eTest, RecordingSaysWhatEachPacketDecodesTo) {
    sim::SerialTablet* tablet = AddTablet(sim::kKT, "/dev/ttyUSB0");
    sim::PenSample hover = pen(100, 200, 0, 0), press = pen(101, 205, 0, 1),
                   drag = pen(4000, 3000, 0, 1), away = pen(4000, 3000, 0, 0, false);
    press.pressure = 60;
    drag.pressure = 250;
    tablet->SetPath({hover, press, drag, away}, sim::SerialTablet::PathEnd::kHold);
    tablet->SetPacketRate(50);

    std::string recording = root + "/notes.rec";
    HostProcess host({"record", recording, "--port", "/dev/ttyUSB0"}, env);
    ASSERT_TRUE(host.Started());
    const std::pair<sim::PenSample, std::string> expected[] = {
        {hover, "# x 100 y 200 pressure 0 buttons 0"},
        {press, "# x 101 y 205 pressure 60 buttons 1"},
        {drag, "# x 4000 y 3000 pressure 250 buttons 1"},
        {away, "# out of proximity"},
    };
    auto record_of = [](const std::pair<sim::PenSample, std::string>& e) {
        std::array<uint8, 7> packet = sim::encode_packet(sim::kKT, e.first);
        return " tablet " + sim::format_record_bytes(packet.data(), packet.size()) + "\n" +
               e.second + "\n";
    };
    // Until the recording is whole, it is written beside its path.
    std::string temporary;
    EXPECT_TRUE(test_support::wait_until([&] {
        temporary = temporary_beside(recording);
        return read_text(temporary).find(record_of(expected[3])) != std::string::npos;
    })) << read_text(temporary);
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(10000), 0) << host.Stderr();

    std::string text = read_text(recording);
    size_t at = 0;
    for (const auto& e : expected) {
        at = text.find(record_of(e), at);
        EXPECT_NE(at, std::string::npos) << e.second << "\n" << text;
    }
    // Detection's lines are no packets and get no comment.
    EXPECT_NE(text.find(" tablet \"~#KT-0405-R00 V1.1-0\\r\"\n0."), std::string::npos) << text;

    std::string out, err;
    EXPECT_EQ(run_host({"replay", recording, "--count", "2"}, env, &out, &err), 0) << err;
    EXPECT_EQ(said(out).size(), 2u);
}

TEST_F(E2eTest, RecordOfALineWithoutATabletKeepsWhatWasSaid) {
    sim::SerialTablet* silent = AddTablet(sim::kUD, "/dev/ttyS4");
    silent->SetNoReply(true);
    std::string recording = root + "/silent.rec";
    std::string out, err;
    EXPECT_EQ(run_host({"record", recording, "--port", "/dev/ttyS4"}, env, &out, &err), 2);
    EXPECT_NE(err.find("record: no tablet was found"), std::string::npos) << err;
    std::string text = read_text(recording);
    EXPECT_NE(text.find("\nfamily none\nmodel \nrange 0 0\ndriver "), std::string::npos) << text;
    EXPECT_NE(text.find(" host \"~#\\r\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 5), " end\n");
    // Played back, the driver meets the same silence.
    EXPECT_EQ(run_host({"replay", recording}, env, &out, &err), 2);
    EXPECT_NE(err.find("no tablet found on /dev/ports/serial3"), std::string::npos) << err;

    // A port that cannot be opened leaves no file behind.
    std::string nothing = root + "/nothing.rec";
    EXPECT_EQ(run_host({"record", nothing, "--port", "/dev/ttyS9"}, env, &out, &err), 2);
    EXPECT_NE(err.find("cannot open the port /dev/ttyS9: No such file or directory"),
              std::string::npos)
        << err;
    EXPECT_NE(access(nothing.c_str(), F_OK), 0);
}

// A port that answers, but with no tablet's identification: the header keeps the
// answer, so that the recording says what was there.
TEST_F(E2eTest, RecordOfALineThatAnswersWithNoTabletNamesTheAnswer) {
    sim::SerialTablet* other = AddTablet(sim::kGraphire, "/dev/ttyS4");
    other->SetIdentification("#ET-0405-C V1.1-2");
    std::string recording = root + "/other.rec";
    std::string out, err;
    EXPECT_EQ(run_host({"record", recording, "--port", "/dev/ttyS4"}, env, &out, &err), 2);
    std::string text = read_text(recording);
    EXPECT_NE(text.find("\nfamily none\nmodel #ET-0405-C V1.1-2\nrange 0 0\ndriver "),
              std::string::npos)
        << text;
}

// A valid serial recording, to be broken one way at a time.
const char kGood[] =
    "quorvane-recording 1\n"
    "kind serial\n"
    "port /dev/ttyS0\n"
    "family Graphire\n"
    "model ~#ET-0405-C V1.1-2\n"
    "range 1020 742\n"
    "records\n"
    "0.000400 host \"SP\\r\"\n"
    "0.100500 host \"~#\\r\"\n"
    "0.120500 tablet \"~#ET-0405-C V1.1-2\\r\"\n"
    "0.200800 host \"ZF0\\r\"\n"
    "0.200900 host \"ST\\r\"\n"
    "0.208800 tablet a0 02 32 00 04 2d 40\n"
    "0.500000 end\n";

// A USB recording's header with the given records after it, from line 8 on.
std::string usb_recording(const std::string& records) {
    return "quorvane-recording 1\nkind usb\nport /dev/bus/usb/0/1\nfamily USB\n"
           "model USB Pen Tablet\nrange 10206 7422\nrecords\n" +
           records;
}
const char kDevice[] = "0.000200 device 12 01 00 02 00 00 00 40 6a 05 10 00 00 01 01 02 00 01\n";

std::string replaced(const std::string& from, const std::string& to) {
    std::string text = kGood;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// The good recording in the second format, with these lines after its range.
std::string with_settings(const std::string& lines) {
    std::string text = replaced("range 1020 742\n", "range 1020 742\n" + lines);
    return text.replace(0, strlen("quorvane-recording 1"), "quorvane-recording 2");
}

// An endpoint line for every configuration and interface, each at the last index: what
// the replay would plan for them grows far past any device's.
std::string endpoints_everywhere() {
    std::string lines = kDevice;
    for (int k = 0; k < 65536; k++)
        lines += "0.000300 endpoint " + std::to_string(k / 256) + " " + std::to_string(k % 256) +
                 " 255 07 05 81 03 08 00 0a\n";
    return usb_recording(lines + "0.500000 end\n");
}

TEST_F(E2eTest, ReplayRefusesBrokenRecordingsWholeAndPlaysNothing) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"truncated", replaced("0.500000 end\n", ""),
         "line 14: the recording ends before its end record: it was cut short"},
        {"cut inside a line",
         replaced("0.208800 tablet a0 02 32 00 04 2d 40\n0.500000 end\n",
                  "0.208800 tablet a0 02 3"),
         "line 13: the recording stops in the middle of this line"},
        {"empty", "", "line 1: the recording ends before its end record"},
        {"not a recording", replaced("quorvane-recording 1", "hello"),
         "line 1: not a quorvane recording"},
        {"future version", replaced("quorvane-recording 1", "quorvane-recording 3"),
         "line 1: format version 3 is newer than this quorvane reads (2)"},
        {"a recorded port", with_settings("setting port /dev/x\n"),
         "line 7: setting: a recording names no port to play on"},
        {"a setting twice", with_settings("setting wake poll\nsetting wake report\n"),
         "line 8: the header names the setting \"wake\" twice"},
        {"a setting without its value", with_settings("setting wake\n"),
         "line 7: setting: needs a settings key and its value"},
        // What the settings file refuses, a recording refuses too.
        {"a negative button", with_settings("setting threshold 0.2\nsetting button1 -1\n"),
         "line 8: setting button1: a button's pointer buttons are a whole number from 0 to 15"},
        {"the lowest int32 button", with_settings("setting button2 -2147483648\n"),
         "line 7: setting button2: a button's pointer buttons"},
        {"an unknown setting", with_settings("setting frobnicate 1\n"),
         "line 7: setting frobnicate: no setting is called \"frobnicate\""},
        {"a rotation of 45", with_settings("setting rotation 45\n"),
         "line 7: setting rotation: a rotation is 0, 90, 180 or 270"},
        {"a wake of sometimes", with_settings("setting wake sometimes\n"),
         "line 7: setting wake: wake is poll or report"},
        {"a negative snooze", with_settings("setting snooze -1\n"),
         "line 7: setting snooze: a snooze is a whole number of microseconds, not negative"},
        {"a threshold of nan", with_settings("setting threshold nan\n"),
         "line 7: setting threshold: a threshold is a finite number up to 1.0"},
        {"a threshold with a NUL inside",
         with_settings(std::string("setting threshold 0.1\0junk\n", 27)),
         "line 7: setting threshold: a threshold is a finite number up to 1.0"},
        {"a setting in the first format",
         replaced("range 1020 742\n", "range 1020 742\nsetting wake poll\n"),
         "line 7: a version-1 recording carries no setting lines"},
        {"unknown header field", replaced("range 1020 742\n", "range 1020 742\ncolour blue\n"),
         "line 7: unknown header field \"colour\""},
        {"header without range", replaced("range 1020 742\n", ""),
         "line 6: the header has no \"range\" field"},
        {"unknown record", replaced("0.200800 host", "0.200800 hosts"),
         "line 11: unknown serial record \"hosts\""},
        {"USB record in a serial file", replaced("0.200800 host \"ZF0\\r\"", "0.200800 poll 0 0"),
         "line 11: unknown serial record \"poll\""},
        {"time going backwards", replaced("0.200900 host", "0.100000 host"),
         "line 12: time 0.100000 goes back from 0.200800"},
        {"not a time", replaced("0.200900 host", "soon host"), "line 12: \"soon\" is not a time"},
        {"time past the limit", replaced("0.500000 end", "99999999999.000000 end"),
         "line 14: the time 99999999999.000000 is past the longest a recording holds "
         "(1000000000 seconds)"},
        {"family the driver never names", replaced("family Graphire", "family Intuos"),
         "line 4: the family \"Intuos\" is none a serial tablet is found as"},
        {"USB family in a serial file", replaced("family Graphire", "family USB"),
         "line 4: the family \"USB\" is none a serial tablet is found as"},
        {"a tablet without a range", replaced("range 1020 742", "range 0 0"),
         "line 6: the range of a tablet is above 0 on both axes"},
        {"no tablet with a range", replaced("family Graphire", "family none"),
         "line 6: the range of no tablet is 0 0"},
        {"oversize line",
         replaced("0.208800 tablet a0", "0.208800 tablet " + std::string(9000, 'a')),
         "line 13: longer than 8192 characters"},
        {"bad byte", replaced("2d 40", "2d 4g"),
         "line 13: tablet: \"4g\" is not a hexadecimal byte"},
        {"unended quote", replaced("\"ZF0\\r\"", "\"ZF0\\r"),
         "line 11: host: the quoted text does not end"},
        {"record after the end", std::string(kGood) + "0.600000 host \"SP\\r\"\n",
         "line 15: a line after the end record"},
        {"USB device descriptor of the wrong size",
         usb_recording("0.000100 version 0x0015\n0.000200 device 12 01 00\n0.500000 end\n"),
         "line 9: device: needs 18 bytes, not 3"},
        {"USB report before any poll",
         usb_recording(kDevice + std::string("0.100000 report 0 0 02 00\n0.500000 end\n")),
         "line 9: a report before the host's first poll"},
        {"USB report from an endpoint never described",
         usb_recording(kDevice +
                       std::string("0.100000 poll 0 0\n0.110000 report 0 0 02 00\n0.500000 end\n")),
         "line 10: a report from an endpoint the recording does not describe"},
        {"USB descriptors past what a device holds", endpoints_everywhere(),
         "line 1987: the recording describes more than a USB device holds (its descriptors and "
         "answers would pass 4 MiB)"},
    };
    for (const Case& c : cases) {
        std::string path = root + "/broken.rec";
        test_support::write_file(path, c.text);
        std::string out, err;
        EXPECT_EQ(run_host({"replay", path, "--verbose"}, env, &out, &err), 65) << c.name;
        EXPECT_NE(err.find("quorvane: " + path + ": " + c.message), std::string::npos)
            << c.name << ": " << err;
        // Refused before anything was played: no add-on, no messages.
        EXPECT_EQ(err.find("Checking for Tablet"), std::string::npos) << c.name;
        EXPECT_EQ(out, "") << c.name;
    }

    // The same file whole plays; of the first format, it names no settings, and plays
    // under the user's.
    std::string path = root + "/good.rec";
    test_support::write_file(path, kGood);
    std::string out, err;
    EXPECT_EQ(run_host({"replay", path, "--verbose"}, env, &out, &err), 0) << err;
    EXPECT_NE(err.find("replay: with your settings (the recording names none): wake poll,"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Graphire tablet detected"), std::string::npos) << err;
    ASSERT_EQ(said(out).size(), 1u) << out;
    EXPECT_NEAR(said(out)[0].x, 0x132 / 1021.0, 1e-6);

    // Saved by an editor with CR LF line ends, it plays the same.
    std::string crlf;
    for (char c : std::string(kGood))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    test_support::write_file(path, crlf);
    EXPECT_EQ(run_host({"replay", path}, env, &out, &err), 0) << err;
    ASSERT_EQ(said(out).size(), 1u) << out;
    EXPECT_NEAR(said(out)[0].x, 0x132 / 1021.0, 1e-6);

    // A packet recorded ten minutes after the first one plays within the test's time
    // only at the speed asked for.
    test_support::write_file(path, replaced("0.500000 end\n",
                                            "600.208800 tablet a0 04 64 00 04 2d 40\n"
                                            "600.500000 end\n"));
    // (The first, now a few µs after "ST", may meet the driver's first pass flushing
    // the line; the late one is what shows the speed.)
    EXPECT_EQ(run_host({"replay", path, "--speed", "1000"}, env, &out, &err), 0) << err;
    ASSERT_FALSE(said(out).empty());
    EXPECT_NEAR(said(out).back().x, 0x264 / 1021.0, 1e-6) << out;
}

// What is not a regular file is no recording: refused with one line, at once.
TEST_F(E2eTest, ReplayRefusesWhatIsNotARegularFile) {
    std::string fifo = root + "/fifo.rec";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {root, root + " is not a regular file, so no recording"},
        {fifo, fifo + " is not a regular file, so no recording"},
        {"/dev/null", "/dev/null is not a regular file, so no recording"},
        {root + "/missing.rec", "cannot read " + root + "/missing.rec: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(run_host({"replay", c.path}, env, &out, &err, 5000), 66) << c.path;
        EXPECT_EQ(err, "quorvane: " + c.says + "\n");
    }
}

// A record that cannot start, or whose path is no file it may replace, leaves what was
// there as it was: nothing truncated, removed, or written through a link.
TEST_F(E2eTest, RecordTouchesNothingItDidNotMake) {
    AddTablet(sim::kGraphire, "/dev/ttyUSB0")
        ->SetPath(sim::demo_stroke(sim::kGraphire), sim::SerialTablet::PathEnd::kRepeat);
    std::string kept = root + "/kept.rec", target = root + "/target.rec";
    std::string link = root + "/link.rec", fifo = root + "/fifo.rec", node = root + "/null";
    test_support::write_file(kept, "precious\n");
    test_support::write_file(target, "precious\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A character device as /dev/null is (1, 3), where a test may make one.
    bool haveNode = mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    struct Case {
        Strings args;
        int code;
        std::string says;
    } cases[] = {
        {{"record", kept, "--port", "/dev/ttyS9"}, 2, "cannot open the port /dev/ttyS9"},
        {{"record", kept, "--port", "/dev/ttyUSB0", "--events", root},
         73,
         "cannot write " + root + ": it is a directory"},
        {{"record", link, "--port", "/dev/ttyUSB0"},
         73,
         "cannot write " + link + ": it is not a regular file"},
        {{"record", fifo, "--port", "/dev/ttyUSB0"},
         73,
         "cannot write " + fifo + ": it is not a regular file"},
        {{"record", node, "--port", "/dev/typo"},
         73,
         "cannot write " + node + ": it is not a regular file"},
        {{"record", root, "--port", "/dev/ttyUSB0"},
         73,
         "cannot write " + root + ": it is a directory"},
    };
    for (const Case& c : cases) {
        if (c.args[1] == node && !haveNode)
            continue;
        std::string out, err;
        EXPECT_EQ(run_host(c.args, env, &out, &err), c.code) << c.args[1];
        EXPECT_NE(err.find("quorvane: " + c.says), std::string::npos) << err;
    }
    EXPECT_EQ(read_text(kept), "precious\n");
    EXPECT_EQ(read_text(target), "precious\n");
    struct stat info;
    EXPECT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    if (haveNode) {
        EXPECT_EQ(lstat(node.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    // No temporary file of a run is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(root))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();

    // A recording that ends whole replaces the old file.
    std::string out, err;
    EXPECT_EQ(run_host({"record", kept, "--port", "/dev/ttyUSB0", "--count", "3"}, env, &out, &err),
              0)
        << err;
    EXPECT_EQ(read_text(kept).rfind("quorvane-recording 2\n", 0), 0u);
    EXPECT_NE(err.find("record: the serial line /dev/ttyUSB0\n"), std::string::npos) << err;
}

// A disk that fills up stops the recording at the first write it refuses, with one
// line; the file ends at a whole record with its end, and plays up to there. (A file
// size limit stands in for the full disk.)
TEST_F(E2eTest, RecordStopsWholeAtAFullDisk) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire, "/dev/ttyUSB0");
    tablet->SetPath(sim::demo_stroke(sim::kGraphire), sim::SerialTablet::PathEnd::kRepeat);
    std::string recording = root + "/full.rec";
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 8192;
    struct sigaction ignore = {}, was;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &was);  // a write past the limit fails instead
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    HostProcess host({"record", recording, "--port", "/dev/ttyUSB0", "--seconds", "120"}, env);
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &was, nullptr);
    ASSERT_TRUE(host.Started());
    std::string line;
    while (host.ReadLine(&line, 30000)) {
    }
    EXPECT_EQ(host.Wait(30000), 74) << host.Stderr();
    EXPECT_NE(host.Stderr().find("quorvane: cannot write " + recording +
                                 ": File too large; the "
                                 "recording stopped there and ends at its last whole record\n"),
              std::string::npos)
        << host.Stderr();
    std::string text = read_text(recording);
    EXPECT_LE(text.size(), 8192u);
    ASSERT_GT(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 5), " end\n");
    std::string out, err;
    EXPECT_EQ(run_host({"replay", recording}, env, &out, &err), 0) << err;
    EXPECT_FALSE(out.empty());
}

}  // namespace
}  // namespace e2e
