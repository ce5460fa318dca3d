// A USB serial adapter's line that comes and goes under a running host: it waits for
// the line, takes the tablet when its node appears, lets go of it when it fails, and
// takes the one plugged back in, all without a restart.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "E2eFixture.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(E2eTest, EventsWaitsForItsLineAndTakesTheTabletAgainAfterALoss) {
    const std::string waiting = "quorvane: waiting for a tablet on /dev/ttyUSB0\n";
    HostProcess host({"events", "--wait", "--port", "/dev/ttyUSB0"}, env);
    ASSERT_TRUE(test_support::wait_until([&] { return count(host.Stderr(), waiting) == 1; }))
        << host.Stderr();
    // While it waits, the control channel answers.
    std::string model;
    EXPECT_EQ(Ctl({"model"}, &model), 0);
    EXPECT_EQ(model, "No tablet detected\n");

    // Plugged in: taken, its tip pressed.
    sim::SerialTablet* first = AddTablet(sim::kGraphire, "/dev/ttyUSB0");
    first->SetPath({pen(400, 400, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    EXPECT_EQ(read_buttons(host, 1, 10000), Strings({"DOWN 1"})) << host.Stderr();

    // Pulled out with the tip down: released, and waited for again.
    first->HangUp();
    ASSERT_EQ(unlink((root + "/dev/ttyUSB0").c_str()), 0);
    EXPECT_EQ(read_buttons(host, 1, 10000), Strings({"UP 0"})) << host.Stderr();
    ASSERT_TRUE(test_support::wait_until([&] { return count(host.Stderr(), waiting) == 2; }))
        << host.Stderr();

    // Plugged back in (the same name, a new line behind it): taken again.
    sim::SerialTablet* second = AddTablet(sim::kGraphire, "/dev/ttyUSB0");
    second->SetPath({pen(500, 500, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    EXPECT_EQ(read_buttons(host, 1, 10000), Strings({"DOWN 1"})) << host.Stderr();
    EXPECT_EQ(Ctl({"model"}, &model), 0);
    EXPECT_EQ(model, "~#ET-0405-C V1.1-2\n");

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
    EXPECT_EQ(count(host.Stderr(), waiting), 2u) << host.Stderr();
}

// Without --wait a missing tablet ends the run as before; with it, a stop while
// waiting ends it cleanly, and a port switch while waiting moves the wait.
TEST_F(E2eTest, WaitEndsAtAStopAndFollowsAPortSwitch) {
    std::string out, err;
    EXPECT_EQ(run_host({"events", "--port", "/dev/ttyUSB0"}, env, &out, &err), 2);
    EXPECT_NE(err.find("no tablet found on /dev/ttyUSB0"), std::string::npos) << err;

    HostProcess host({"events", "--wait", "--port", "/dev/ttyUSB0"}, env);
    ASSERT_TRUE(test_support::wait_until([&] {
        return count(host.Stderr(), "waiting for a tablet on /dev/ttyUSB0") == 1;
    })) << host.Stderr();
    EXPECT_EQ(Ctl({"port", "/dev/ttyACM0"}), 2);  // none there yet
    ASSERT_TRUE(test_support::wait_until([&] {
        return count(host.Stderr(), "waiting for a tablet on /dev/ttyACM0") == 1;
    })) << host.Stderr();
    sim::SerialTablet* tablet = AddTablet(sim::kGraphire, "/dev/ttyACM0");
    tablet->SetPath({pen(400, 400, 0.6, 1)}, sim::SerialTablet::PathEnd::kHold);
    EXPECT_EQ(read_buttons(host, 1, 10000), Strings({"DOWN 1"})) << host.Stderr();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();

    HostProcess idle({"events", "--wait", "--port", "/dev/ttyUSB0"}, env);
    ASSERT_TRUE(test_support::wait_until(
        [&] { return count(idle.Stderr(), "waiting for a tablet") == 1; }));
    idle.Signal(SIGTERM);
    EXPECT_EQ(idle.Wait(5000), 0) << idle.Stderr();
}

}  // namespace
}  // namespace e2e
