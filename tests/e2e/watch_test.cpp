#include <signal.h>

#include <regex>

#include "E2eFixture.h"

namespace e2e {
namespace {

// The lines a terminal shows of text: escape sequences and carriage returns out.
std::vector<std::string> shown(const std::string& text) {
    std::string bare = std::regex_replace(text, std::regex("\033\\[[0-9;?]*[A-Za-z]|\r"), "");
    std::vector<std::string> lines;
    for (size_t at = 0; at < bare.size();) {
        size_t end = std::min(bare.find('\n', at), bare.size());
        lines.push_back(bare.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// On a terminal the view is drawn in place until SIGINT, and the cursor it hid is
// shown again; the pen held down shows as such.
TEST_F(E2eTest, WatchOnATerminalDrawsInPlaceAndRestoresItOnSigint) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    tablet->SetPath({pen(510, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    env.push_back("TERM=xterm");
    HostProcess host({"watch"}, env, /*terminal=*/true);
    ASSERT_TRUE(host.Started());
    std::string text, line;
    while (text.find("buttons   1") == std::string::npos) {
        ASSERT_TRUE(host.ReadLine(&line, 20000)) << text << host.Stderr();
        text += line + "\n";
    }
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait(10000), 0) << host.Stderr();
    while (host.ReadLine(&line, 1000))
        text += line + "\n";
    text += host.Partial();  // the cursor shown again ends no line
    EXPECT_EQ(text.find("\033[?25l"), 0u) << text;
    size_t shown = text.rfind("\033[?25h");
    ASSERT_NE(shown, std::string::npos) << text;
    EXPECT_GT(shown, text.rfind("\033[?25l"));
    EXPECT_NE(text.find("Graphire \"~#ET-0405-C V1.1-2\" on "), std::string::npos) << text;
    EXPECT_NE(text.find("(0.4995)   y 371 (0.4993)"), std::string::npos) << text;
    EXPECT_NE(text.find("\033[9A"), std::string::npos) << text;  // redrawn over itself
    // The view has nothing of the JSON messages.
    EXPECT_EQ(text.find("\"what\""), std::string::npos);
}

TEST_F(E2eTest, WatchNotOnATerminalPrintsALineAMessage) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    tablet->SetPath({pen(510, 371, 0, 0), pen(510, 371, 0.6, 1)},
                    sim::SerialTablet::PathEnd::kHold);
    std::string out, err;
    ASSERT_EQ(run_host({"watch", "--count", "2"}, env, &out, &err), 0) << err;
    EXPECT_EQ(out.find("\033"), std::string::npos) << out;
    EXPECT_NE(out.find("tablet: Graphire \"~#ET-0405-C V1.1-2\" on "), std::string::npos) << out;
    EXPECT_NE(out.find("  down  pen  x 0.4995 (510)  y 0.4993 (371)  pressure 0.53"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  buttons 1\n"), std::string::npos) << out;
}

// In a terminal of 80 or 40 columns, and after one of 100 is made 40 wide, no line is
// wider than the terminal, while the pen hovers with the pressure it still reads after
// the tip went up.
TEST_F(E2eTest, WatchFitsItsTerminalAndFollowsAResize) {
    struct Case {
        int columns, resizedTo;
    } cases[] = {{80, 80}, {40, 40}, {100, 40}};
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    tablet->SetPath({pen(510, 371, 0.3, 0)}, sim::SerialTablet::PathEnd::kHold);
    env.push_back("TERM=xterm");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " to " + std::to_string(c.resizedTo));
        HostProcess host({"watch"}, env, /*terminal=*/true, {c.columns, 24});
        ASSERT_TRUE(host.Started());
        std::string before, after, line;
        while (before.find("messages") == std::string::npos) {
            ASSERT_TRUE(host.ReadLine(&line, 20000)) << before << host.Stderr();
            before += line + "\n";
        }
        if (c.resizedTo != c.columns) {
            ASSERT_TRUE(host.Resize({c.resizedTo, 24}));
            // The view drawn anew, on a cleared screen, all of it.
            while (after.find("\033[2J") == std::string::npos ||
                   after.find("messages", after.find("\033[2J")) == std::string::npos) {
                ASSERT_TRUE(host.ReadLine(&line, 20000)) << after << host.Stderr();
                after += line + "\n";
            }
        }
        host.Signal(SIGINT);
        EXPECT_EQ(host.Wait(10000), 0) << host.Stderr();
        while (host.ReadLine(&line, 1000))
            after += line + "\n";
        // What was drawn before the resize may be as wide as the terminal was then.
        size_t cleared = after.find("\033[2J");
        if (cleared != std::string::npos) {
            before += after.substr(0, cleared);
            after = after.substr(cleared);
        } else {
            before += after;
            after.clear();
        }
        for (const std::string& shownLine : shown(before))
            EXPECT_LE(shownLine.size(), static_cast<size_t>(c.columns)) << shownLine;
        for (const std::string& shownLine : shown(after))
            EXPECT_LE(shownLine.size(), static_cast<size_t>(c.resizedTo)) << shownLine;
        EXPECT_NE((before + after).find("pressure  ["), std::string::npos) << before << after;
    }
}

// A terminal that cannot move the cursor gets one line a message, as wide as it is, and
// not one escape sequence.
TEST_F(E2eTest, WatchOnADumbTerminalWritesLinesWithoutEscapes) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    tablet->SetPath({pen(510, 371, 0, 0), pen(510, 371, 0.6, 1)},
                    sim::SerialTablet::PathEnd::kHold);
    env.push_back("TERM=dumb");
    HostProcess host({"watch", "--count", "2"}, env, /*terminal=*/true, {40, 24});
    ASSERT_TRUE(host.Started());
    std::string text, line;
    while (host.ReadLine(&line, 20000))
        text += line + "\n";
    EXPECT_EQ(host.Wait(10000), 0) << host.Stderr();
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
    std::vector<std::string> lines = shown(text);
    ASSERT_GE(lines.size(), 3u) << text;  // the tablet, and a line a message
    for (const std::string& shownLine : lines)
        EXPECT_LE(shownLine.size(), 40u) << shownLine;
    EXPECT_NE(text.find("down  pen  x 0.4995  y 0.4993"), std::string::npos) << text;
}

// A retake (a port switch to the same port) as the plain view shows it: the old
// tablet's lines, then the new detection's, then the new tablet's, nothing out of turn.
// Under ThreadSanitizer this is also the retake's race check.
TEST_F(E2eTest, WatchShowsARetakeInTheOrderItHappened) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    tablet->SetPath({pen(510, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    HostProcess host({"watch", "--plain"}, env);
    ASSERT_TRUE(host.Started());
    std::vector<std::string> lines;
    auto read_until = [&](const std::string& what) {
        std::string line;
        while (lines.empty() || lines.back().find(what) == std::string::npos) {
            if (!host.ReadLine(&line, 20000))
                return false;
            lines.push_back(line);
        }
        return true;
    };
    ASSERT_TRUE(read_until("  down  pen  x 0.4995 (510)")) << host.Stderr();
    EXPECT_EQ(Ctl({"port", "/dev/ports/serial3"}), 0);
    ASSERT_TRUE(read_until("tablet: Graphire")) << host.Stderr();
    tablet->SetPath({pen(255, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    ASSERT_TRUE(read_until("x 0.2498 (255)")) << host.Stderr();
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait(10000), 0) << host.Stderr();

    const std::string looking = "tablet: looking for a tablet on /dev/ports/serial3";
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find("  up  ") != std::string::npos; }),
        1)
        << ::testing::PrintToString(lines);
    const std::string found = "tablet: Graphire \"~#ET-0405-C V1.1-2\" on ";
    std::vector<size_t> lookingAt, foundAt;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] == looking)
            lookingAt.push_back(i);
        if (lines[i].rfind(found, 0) == 0)
            foundAt.push_back(i);
    }
    ASSERT_EQ(lookingAt.size(), 2u) << ::testing::PrintToString(lines);
    ASSERT_EQ(foundAt.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lookingAt[0], 0u);
    EXPECT_EQ(foundAt[0], 1u);
    EXPECT_EQ(foundAt[1], lookingAt[1] + 1) << "the detection's lines together";
    for (size_t i = 0; i < lines.size(); i++) {
        bool old = lines[i].find("x 0.4995 (510)") != std::string::npos;
        bool taken = lines[i].find("x 0.2498 (255)") != std::string::npos;
        const std::string where = "line " + std::to_string(i) + ": " + lines[i];
        if (i > foundAt[1]) {
            EXPECT_TRUE(old || taken) << where;
        } else if (i > foundAt[0] && i < lookingAt[1]) {
            EXPECT_TRUE(old) << where;
        }
        if (i < lookingAt[1]) {
            EXPECT_FALSE(taken) << where;
        }
        // The old tablet let go as it stopped; the new one only ever holds the pen down.
        if (lines[i].find("  up  ") != std::string::npos) {
            EXPECT_LT(i, lookingAt[1]) << where;
        }
    }
}

}  // namespace
}  // namespace e2e
