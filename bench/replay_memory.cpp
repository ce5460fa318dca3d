// Peak resident memory of `quorvane replay` against the length of the recording: a
// serial recording of 1, 10 and 100 MB (and, with --large, 1 GB) of packets, each
// replayed at a speed that makes its delays nothing, for at most `--seconds` of
// playing after the whole file was checked. A replay that keeps the records grows
// with the file; one that streams them stays where it is.
// Usage: replay_memory [--large] [--seconds S]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OS.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_scratch.h"

extern char** environ;

namespace {

// A Graphire's detection as recorded, then packets 7 ms apart up to `bytes`.
bool write_recording(const std::string& path, long long bytes) {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    fputs(
        "quorvane-recording 1\nkind serial\nport /dev/ttyS0\nfamily Graphire\n"
        "model ~#ET-0405-C V1.1-2\nrange 1020 742\nrecords\n"
        "0.000400 host \"SP\\r\"\n0.100500 host \"~#\\r\"\n"
        "0.120500 tablet \"~#ET-0405-C V1.1-2\\r\"\n0.200800 host \"ZF0\\r\"\n"
        "0.200900 host \"ST\\r\"\n",
        file);
    long long written = 0, time = 300000;
    for (int i = 0; written < bytes; i++, time += 7000) {
        int x = 20 + (i * 24) % 960;
        written += fprintf(file, "%lld.%06lld tablet a0 %02x %02x 00 04 2d 40\n", time / 1000000,
                           time % 1000000, (x >> 7) & 0x7f, x & 0x7f);
    }
    fprintf(file, "%lld.%06lld end\n", time / 1000000, time % 1000000);
    return fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> sizes = {1LL << 20, 10LL << 20, 100LL << 20};
    std::string seconds = "5";
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--large") {
            sizes.push_back(1LL << 30);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = argv[++i];
        } else {
            fprintf(stderr, "usage: replay_memory [--large] [--seconds S]\n");
            return 64;
        }
    }
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch);
    printf("quorvane replay, peak resident memory by the recording's length (%s s of playing)\n",
           seconds.c_str());
    printf("  %10s %12s %10s %6s\n", "file MB", "peak RSS MB", "seconds", "exit");
    for (long long size : sizes) {
        std::string path = scratch.Path() + "/long.rec";
        if (!write_recording(path, size)) {
            perror(path.c_str());
            return 1;
        }
        std::string binary = QUORVANE_BIN;
        char* childArgv[] = {binary.data(),
                             const_cast<char*>("replay"),
                             path.data(),
                             const_cast<char*>("--speed"),
                             const_cast<char*>("1000000"),
                             const_cast<char*>("--seconds"),
                             seconds.data(),
                             nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        bigtime_t start = system_time();
        pid_t pid;
        if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, childArgv, environ) != 0) {
            perror("posix_spawn");
            return 1;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        printf("  %10.0f %12.1f %10.2f %6d\n", static_cast<double>(size) / (1 << 20),
               static_cast<double>(usage.ru_maxrss) / 1024.0,
               static_cast<double>(system_time() - start) / 1e6,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        fflush(stdout);
        unlink(path.c_str());
    }
    return 0;
}
