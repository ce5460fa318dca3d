// A private device root, settings directory and control socket, with simulated
// serial tablets linked where the add-on looks for them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "SerialTablet.h"
#include "test_support.h"

namespace e2e {

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        config = root + "/config";
        ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
        env = {"QUORVANE_DEV_ROOT=" + root, "XDG_CONFIG_HOME=" + config,
               "QUORVANE_CONTROL_SOCKET=" + root + "/control.sock"};
    }
    void TearDown() override { tablets.clear(); }

    // A simulated tablet linked at devicePath under the private root.
    sim::SerialTablet* AddTablet(const sim::SerialFamily& family,
                                 const std::string& devicePath = "/dev/ports/serial3") {
        tablets.push_back(std::make_unique<sim::SerialTablet>(family));
        sim::SerialTablet* tablet = tablets.back().get();
        EXPECT_TRUE(tablet->IsValid());
        EXPECT_FALSE(tablet->LinkUnder(root, devicePath).empty());
        return tablet;
    }

    // Makes root + devicePath a symbolic link to target, with its directories.
    void Link(const std::string& devicePath, const std::string& target) {
        std::string path = root + devicePath;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    }

    void WriteSettings(const std::string& text) {
        FILE* file = fopen((config + "/Tablet_Settings").c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(text.c_str(), file);
        fclose(file);
    }

    // `quorvane ctl ...` against the host of this test; its exit code and output.
    int Ctl(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), "ctl");
        std::string text;
        int code = run_host(args, env, &text);
        if (out != nullptr)
            *out = text;
        return code;
    }

    platform::PrivateDir dir{"test"};
    const std::string& root = dir.Path();
    std::string config;
    std::vector<std::string> env;
    std::vector<std::unique_ptr<sim::SerialTablet>> tablets;
};

// Button messages only, as "WHAT buttons[ clicks=N]".
inline std::string button_summary(const std::string& line) {
    std::string what = json_field(line, "what");
    if (what != "B_MOUSE_DOWN" && what != "B_MOUSE_UP")
        return "";
    std::string text = what.substr(8) + " " + json_field(line, "buttons");
    std::string clicks = json_field(line, "clicks");
    if (!clicks.empty())
        text += " clicks=" + clicks;
    return text;
}

// Reads lines until `want` button messages were seen (or the time is up).
inline std::vector<std::string> read_buttons(HostProcess& host, size_t want, int timeoutMs,
                                             std::vector<std::string>* lines = nullptr) {
    std::vector<std::string> buttons;
    std::string line;
    while (buttons.size() < want && host.ReadLine(&line, timeoutMs)) {
        if (lines != nullptr)
            lines->push_back(line);
        std::string summary = button_summary(line);
        if (!summary.empty())
            buttons.push_back(summary);
    }
    return buttons;
}

// A Graphire sample: position in tablet units, pressure as a fraction of full scale.
inline sim::PenSample pen(int32 x, int32 y, double pressure, int32 buttons, bool proximity = true) {
    sim::PenSample s;
    s.x = x;
    s.y = y;
    s.pressure = static_cast<int32>(pressure * 511);
    s.buttons = buttons;
    s.proximity = proximity;
    return s;
}

}  // namespace e2e
