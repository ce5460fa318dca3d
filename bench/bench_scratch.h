// A benchmark run's private directory as its device root, settings directory and control
// socket.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <platform/PrivateDir.h>

// settings: the text of Tablet_Settings, none when empty. Exits when the directory
// could not be made.
inline void use_for_bench(const platform::PrivateDir& scratch, const std::string& settings = "") {
    const std::string& root = scratch.Path();
    if (root.empty()) {
        perror("mkdtemp");
        exit(1);
    }
    std::string config = root + "/config";
    mkdir(config.c_str(), 0700);
    if (!settings.empty()) {
        FILE* file = fopen((config + "/Tablet_Settings").c_str(), "w");
        if (file == nullptr) {
            perror("Tablet_Settings");
            exit(1);
        }
        fputs(settings.c_str(), file);
        fclose(file);
    }
    setenv("QUORVANE_DEV_ROOT", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("QUORVANE_CONTROL_SOCKET", (root + "/control.sock").c_str(), 1);
}
