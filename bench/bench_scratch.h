// A private device root, settings directory and control socket for one benchmark run,
// removed at the end.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "test_support.h"

struct BenchScratch {
    test_support::TempDir dir;
    std::string root = dir.Path();
    // settings: the text of Tablet_Settings, none when empty.
    explicit BenchScratch(const std::string& settings = "") {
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
};
