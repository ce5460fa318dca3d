// A port on the command line in place of the settings file's, and the host's help.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "E2eFixture.h"

namespace e2e {
namespace {

using Strings = std::vector<std::string>;

TEST_F(E2eTest, PortOnTheCommandLineReplacesOnlyTheSettingsPort) {
    // The settings name one tablet and a threshold; a USB-serial adapter's tablet is
    // the one asked for.
    sim::SerialTablet* configured = AddTablet(sim::kGraphire, "/dev/ports/serial2");
    sim::SerialTablet* adapter = AddTablet(sim::kKT, "/dev/ttyUSB0");
    sim::PenPath path;
    path.Hold(pen(300, 300, 0, 0), 5);
    adapter->SetPath(path.Samples(), sim::SerialTablet::PathEnd::kHold);
    WriteSettings("port = /dev/ports/serial2\nthreshold = 0.875\nbutton1 = 4\n");

    HostProcess host({"events", "--port", "/dev/ttyUSB0", "--verbose"}, env);
    std::string line;
    ASSERT_TRUE(host.ReadLine(&line, 10000)) << host.Stderr();
    std::string model;
    EXPECT_EQ(Ctl({"model"}, &model), 0);
    EXPECT_EQ(model, "~#KT-0405-R00 V1.1-0\n");
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0);
    std::string err = host.Stderr();
    EXPECT_NE(err.find("Checking for Tablet at /dev/ttyUSB0"), std::string::npos) << err;
    EXPECT_NE(err.find("Threshold set to 0.875000"), std::string::npos) << err;
    // The configured port was never opened, let alone spoken to.
    EXPECT_TRUE(configured->Commands().empty());
    EXPECT_EQ(err.find("serial2"), std::string::npos) << err;

    // --usb is the port "usb": USB detection, and the serial tablet left alone. Its
    // two seconds draw no progress line into a file.
    std::string out;
    EXPECT_EQ(run_host({"events", "--usb"}, env, &out, &err), 2);
    EXPECT_NE(err.find("no tablet found on usb"), std::string::npos) << err;
    EXPECT_EQ(err.find("looking for the tablet"), std::string::npos) << err;
    EXPECT_TRUE(configured->Commands().empty());

    // A name that cannot stand in the settings file is refused before anything runs.
    for (std::string bad : {std::string("/dev/tty S0"), std::string(200, 'x')}) {
        EXPECT_EQ(run_host({"events", "--port", bad}, env, &out, &err), 64) << bad;
        EXPECT_NE(err.find("quorvane: the port name"), std::string::npos) << err;
    }
    EXPECT_EQ(run_host({"events", "--port", ""}, env, &out, &err), 64);
    EXPECT_NE(err.find("--port needs a port name"), std::string::npos) << err;
    EXPECT_TRUE(configured->Commands().empty());
}

// The voluntary context switches of the process's thread of that name, -1 when none.
long context_switches(int pid, const std::string& name) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string got;
        if (!std::getline(comm, got) || got != name)
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

// Woken by reports, neither of the add-on's threads wakes while the tablet is silent;
// the setting reaches the add-on through a port on the command line as well.
TEST_F(E2eTest, WokenByReportsASilentTabletWakesNoThreadOfTheAddOn) {
    sim::SerialTablet* adapter = AddTablet(sim::kKT, "/dev/ttyUSB0");
    adapter->SetSilent(true);
    WriteSettings("port = /dev/ports/serial2\nwake = report\n");
    HostProcess host({"events", "--port", "/dev/ttyUSB0"}, env);
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(adapter->WaitForCommands(4, 10000000)) << host.Stderr();  // "ST" came
    std::vector<long> before;
    // Both asleep, and no longer going to sleep and waking by turns.
    ASSERT_TRUE(test_support::wait_until([&] {
        std::vector<long> now = {context_switches(host.Pid(), "Tablet Device"),
                                 context_switches(host.Pid(), "tablet thread")};
        bool settled = now == before && now[0] >= 0 && now[1] >= 0;
        before = now;
        if (!settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return settled;
    })) << host.Stderr();
    // Polling, the event thread would wake 30 times in this, the reader 3 times.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(context_switches(host.Pid(), "Tablet Device"), before[0]);
    EXPECT_EQ(context_switches(host.Pid(), "tablet thread"), before[1]);
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), 0) << host.Stderr();
}

TEST_F(E2eTest, HelpForEachCommandAndTheVersion) {
    std::string out, err;
    EXPECT_EQ(run_host({"--version"}, env, &out), 0);
    EXPECT_TRUE(std::regex_match(out, std::regex("quorvane [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out;
    // Nothing may follow it unseen.
    EXPECT_EQ(run_host({"--version", "--x"}, env, &out, &err), 64);
    EXPECT_NE(err.find("--version takes nothing after it, not \"--x\""), std::string::npos) << err;

    for (const char* command : {"events", "demo", "run", "record", "replay", "list"}) {
        EXPECT_EQ(run_host({"help", command}, env, &out), 0) << command;
        EXPECT_EQ(out.rfind(std::string("usage: quorvane ") + command, 0), 0u) << out;
        std::string direct;
        EXPECT_EQ(run_host({command, "--help"}, env, &direct), 0) << command;
        EXPECT_EQ(direct, out) << command;
    }
    EXPECT_EQ(run_host({"help", "ctl"}, env, &out), 0);
    EXPECT_EQ(out.rfind("usage: quorvane ctl", 0), 0u) << out;
    EXPECT_EQ(run_host({"help"}, env, &out), 0);
    EXPECT_NE(out.find("  record "), std::string::npos) << out;
    EXPECT_EQ(run_host({"help", "frobnicate"}, env, &out, &err), 64);
    EXPECT_NE(err.find("no command frobnicate"), std::string::npos) << err;
    EXPECT_EQ(run_host({"record"}, env, &out, &err), 64);
    EXPECT_NE(err.find("record needs the recording's file name"), std::string::npos) << err;
}

}  // namespace
}  // namespace e2e
