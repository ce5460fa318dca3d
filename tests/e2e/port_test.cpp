// A port on the command line in place of the settings file's, and the host's help.
#include <signal.h>

#include <regex>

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

TEST_F(E2eTest, HelpForEachCommandAndTheVersion) {
    std::string out, err;
    EXPECT_EQ(run_host({"--version"}, env, &out), 0);
    EXPECT_TRUE(std::regex_match(out, std::regex("quorvane [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out;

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
