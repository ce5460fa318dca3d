// How long `quorvane replay` takes against the recording's own length (the floor at
// --speed 1, that length divided by F at --speed F), in both wake modes: the demo's
// serial and USB recordings, and a synthetic serial one of packets at the full
// 9600-baud rate (a packet each 7.3 ms). The host's start and detection are included;
// the time from the launch to the replay's first packet is shown apart.
// Usage: replay_pace [--seconds S]   (the synthetic recording's length, default 20)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OS.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_scratch.h"

extern char** environ;

namespace {

// Runs quorvane with args, its output to the files given (or /dev/null); the exit
// status, and the time it took in µs.
int run(const std::vector<std::string>& args, bigtime_t* took, const char* out = "/dev/null",
        const char* err = "/dev/null") {
    std::vector<std::string> owned = args;
    std::string binary = QUORVANE_BIN;
    std::vector<char*> argv = {binary.data()};
    for (std::string& arg : owned)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bigtime_t start = system_time();
    pid_t pid;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        perror("posix_spawn");
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    *took = system_time() - start;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A Graphire's detection as recorded, then packets 7.3 ms apart for `seconds`.
bool write_full_rate(const std::string& path, double seconds) {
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
    long long time = 210000;
    const long long end = 210000 + static_cast<long long>(seconds * 1e6);
    for (int i = 0; time < end; i++, time += 7292) {
        int x = 20 + (i * 24) % 960;
        fprintf(file, "%lld.%06lld tablet a0 %02x %02x 00 04 2d 40\n", time / 1000000,
                time % 1000000, (x >> 7) & 0x7f, x & 0x7f);
    }
    fprintf(file, "%lld.%06lld end\n", time / 1000000, time % 1000000);
    return fclose(file) == 0;
}

// The time of the recording's end record, µs.
bigtime_t recording_length(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.find(" end") != std::string::npos)
            last = line;
    }
    return static_cast<bigtime_t>(atof(last.c_str()) * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc && atof(argv[i + 1]) > 0) {
            seconds = atof(argv[++i]);
        } else {
            fprintf(stderr, "usage: replay_pace [--seconds S]\n");
            return 64;
        }
    }
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch);
    const std::string dir = scratch.Path();
    struct Recording {
        const char* name;
        std::string path;
    } recordings[] = {{"demo, serial", dir + "/demo.rec"},
                      {"demo, USB", dir + "/demo-usb.rec"},
                      {"full rate, serial", dir + "/full.rec"}};
    bigtime_t took = 0;
    if (run({"demo", "--record", recordings[0].path}, &took) != 0 ||
        run({"demo", "--usb", "--record", recordings[1].path}, &took) != 0 ||
        !write_full_rate(recordings[2].path, seconds)) {
        fprintf(stderr, "cannot make the recordings\n");
        return 1;
    }
    const char* modes[] = {"poll", "report"};
    for (const char* mode : modes) {
        std::ofstream(dir + "/" + mode + ".settings") << "wake = " << mode << "\n";
    }
    // The host's start and detection alone: a recording with no packet at all.
    const std::string empty = dir + "/empty.rec";
    {
        std::ofstream file(empty);
        file << "quorvane-recording 1\nkind serial\nport /dev/ttyS0\nfamily Graphire\n"
                "model ~#ET-0405-C V1.1-2\nrange 1020 742\nrecords\n"
                "0.000400 host \"SP\\r\"\n0.100500 host \"~#\\r\"\n"
                "0.120500 tablet \"~#ET-0405-C V1.1-2\\r\"\n0.200800 host \"ZF0\\r\"\n"
                "0.200900 host \"ST\\r\"\n0.201000 end\n";
    }
    run({"replay", empty}, &took);
    printf("quorvane replay against the recording's length (the floor: length / speed)\n");
    printf("  start-up and detection alone (a recording with no packet): %.2f s\n",
           static_cast<double>(took) / 1e6);
    printf("  %-18s %-7s %6s %9s %9s %9s\n", "recording", "wake", "speed", "length s", "floor s",
           "took s");
    const std::string err = dir + "/replay.err";
    for (const Recording& recording : recordings) {
        bigtime_t length = recording_length(recording.path);
        for (const char* mode : modes) {
            for (const char* speed : {"1", "10", "100"}) {
                int status = run({"replay", recording.path, "--settings",
                                  dir + "/" + mode + ".settings", "--speed", speed},
                                 &took, "/dev/null", err.c_str());
                std::ifstream said(err);
                std::string line, note;
                while (std::getline(said, line)) {
                    if (line.find("could not take") != std::string::npos)
                        note = "  (said it was held back)";
                }
                printf("  %-18s %-7s %6s %9.2f %9.2f %9.2f%s%s\n", recording.name, mode, speed,
                       static_cast<double>(length) / 1e6,
                       static_cast<double>(length) / 1e6 / atof(speed),
                       static_cast<double>(took) / 1e6, note.c_str(),
                       status != 0 ? "  (failed)" : "");
                fflush(stdout);
            }
        }
    }
    return 0;
}
