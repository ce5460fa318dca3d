#include <signal.h>

#include "E2eFixture.h"

namespace e2e {
namespace {

// On a terminal the view is drawn in place until SIGINT, and the cursor it hid is
// shown again; the pen held down shows as such.
TEST_F(E2eTest, WatchOnATerminalDrawsInPlaceAndRestoresItOnSigint) {
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire);
    tablet->SetPath({pen(510, 371, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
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

}  // namespace
}  // namespace e2e
