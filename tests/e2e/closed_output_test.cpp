// An output whose reader goes away (`| head`) is one that did not take every message:
// the run ends at once with the documented status, puts its files in place as it does
// for a full disk, and removes its control socket; no death by SIGPIPE.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "E2eFixture.h"

namespace e2e {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names beside path that begin as its temporary file's do (".NAME.").
int temporaries_beside(const std::string& path) {
    std::filesystem::path file(path);
    const std::string prefix = "." + file.filename().string() + ".";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            count++;
    }
    return count;
}

class ClosedOutput : public E2eTest {
protected:
    void Stream() {
        sim::SerialTablet* tablet = AddTablet(sim::kGraphire, "/dev/ttyUSB0");
        std::vector<sim::PenSample> path;
        for (int i = 0; i < 50; i++)
            path.push_back(pen(100 + 10 * i, 100, 0.6, 1));
        tablet->SetPath(path, sim::SerialTablet::PathEnd::kRepeat);
    }
    std::string Socket() const { return root + "/control.sock"; }
};

TEST_F(ClosedOutput, RecordToAPipeThatClosesEndsWithItsStatusAndLeavesNoTemporaryFile) {
    Stream();
    const std::string events = root + "/events.json";
    HostProcess host({"record", "-", "--port", "/dev/ttyUSB0", "--events", events}, env);
    std::string line;
    ASSERT_TRUE(host.ReadLine(&line, 10000)) << host.Stderr();
    host.CloseOutput();
    EXPECT_EQ(host.Wait(10000), 74) << host.Stderr();
    EXPECT_TRUE(exists(events)) << "put in place, as after a full disk";
    EXPECT_EQ(temporaries_beside(events), 0);
    EXPECT_FALSE(exists(Socket()));
}

TEST_F(ClosedOutput, EventsToAPipeThatClosesEndWithItsStatus) {
    Stream();
    HostProcess host({"events", "--port", "/dev/ttyUSB0"}, env);
    std::string line;
    ASSERT_TRUE(host.ReadLine(&line, 10000)) << host.Stderr();
    host.CloseOutput();
    EXPECT_EQ(host.Wait(10000), 74) << host.Stderr();
    EXPECT_NE(host.Stderr().find("standard output did not take every message"), std::string::npos)
        << host.Stderr();
    EXPECT_FALSE(exists(Socket()));
}

// A live view on a terminal that takes nothing (its output suspended, or nobody
// reading it) holds the drawer in a write: SIGTERM still ends the run.
TEST_F(ClosedOutput, WatchOnABlockedTerminalEndsAtSigterm) {
    Stream();
    HostProcess host({"watch", "--port", "/dev/ttyUSB0"}, env, true);
    std::string line;
    ASSERT_TRUE(host.ReadLine(&line, 10000)) << host.Stderr();
    ASSERT_TRUE(host.StopTerminal());
    host.Signal(SIGTERM);
    // Ends: before, it waited for the blocked write for good.
    EXPECT_EQ(host.Wait(10000), 74) << host.Stderr();
    EXPECT_FALSE(exists(Socket()));
}

// A full disk refuses the view as it refuses the messages of events.
TEST_F(ClosedOutput, WatchIntoAFullDeviceEndsWithItsStatus) {
    Stream();
    std::vector<std::string> args = {QUORVANE_BIN, "watch", "--port", "/dev/ttyUSB0"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; e++)
        environment.push_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    bool ended = test_support::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "a view nobody can take ends the run";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 74);
}

}  // namespace
}  // namespace e2e
