// Figures of the serial pipeline, end to end over a simulated Graphire on a pty:
//   latency  packet's last byte written -> message held by the host, p50/p99
//   lag      the same, per window, while the tablet streams at the full line rate
//   idle     CPU time of the add-on's threads while the tablet sends nothing
//   memory   peak resident memory of the quorvane host streaming at full rate
// Usage: serial_pipeline [latency|lag|idle|memory|all] [--seconds S]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OS.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Host.h"
#include "SerialTablet.h"
#include "bench_scratch.h"

extern char** environ;

namespace {

// A path whose every sample has a position of its own, far enough from the last two
// to pass the jitter filter, so a message can be matched to the packet it came from.
std::vector<sim::PenSample> distinct_path() {
    std::vector<sim::PenSample> path;
    for (int32 i = 0; i < 400; i++) {
        sim::PenSample s;
        s.x = 20 + (i % 40) * 24;
        s.y = 20 + (i / 40) * 70;
        s.pressure = 0;
        path.push_back(s);
    }
    return path;
}

class NullBuffer : public std::streambuf {
    int overflow(int c) override { return c; }
};

struct Sample {
    bigtime_t arrived;
    bigtime_t latency;
};

// Streams the tablet for `seconds` at `packetRate` (0: the full line rate) and
// returns, for every message, when it arrived and how long after its packet.
std::vector<Sample> measure(double seconds, double packetRate) {
    BenchScratch scratch;
    sim::SerialTablet tablet(sim::kGraphire);
    if (!tablet.IsValid() || tablet.LinkUnder(scratch.root).empty()) {
        fprintf(stderr, "cannot set up the simulated tablet\n");
        exit(1);
    }
    tablet.SetPath(distinct_path(), sim::SerialTablet::PathEnd::kRepeat);
    tablet.SetPacketRate(packetRate);

    std::mutex lock;
    std::map<std::pair<int32, int32>, bigtime_t> written;  // newest write of each position
    tablet.SetPacketHook([&](const sim::PacketEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        written[{event.sample.x, event.sample.y}] = event.written;
    });

    std::vector<Sample> samples;
    host::RunOptions options;
    options.addonPath = QUORVANE_ADDON;
    options.seconds = seconds;
    options.observe = [&](const BMessage& message) {
        bigtime_t now = system_time();
        float x, y;
        if (message.FindFloat("x", &x) != B_OK || message.FindFloat("y", &y) != B_OK)
            return;
        // Back from normalised units to the tablet's.
        int32 tx = static_cast<int32>(x * 1021.0f + 0.5f);
        int32 ty = static_cast<int32>(y * 743.0f + 0.5f);
        std::lock_guard<std::mutex> guard(lock);
        auto it = written.find({tx, ty});
        if (it != written.end())
            samples.push_back({now, now - it->second});
    };
    NullBuffer null;
    std::ostream out(&null);
    int status = host::run_events(options, out, std::cerr);
    tablet.SetPacketHook(nullptr);
    if (status != 0) {
        fprintf(stderr, "the pipeline did not run (%d)\n", status);
        exit(1);
    }
    return samples;
}

bigtime_t percentile(std::vector<bigtime_t> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

void latency(double seconds) {
    for (double rate : {50.0, 0.0}) {
        std::vector<Sample> samples = measure(seconds, rate);
        std::vector<bigtime_t> values;
        for (const Sample& s : samples)
            values.push_back(s.latency);
        printf("latency at %s: %zu messages, p50 %.1f ms, p99 %.1f ms\n",
               rate > 0 ? "50 packets/s" : "the full 9600-baud rate", values.size(),
               static_cast<double>(percentile(values, 0.5)) / 1000.0,
               static_cast<double>(percentile(values, 0.99)) / 1000.0);
    }
}

void lag(double seconds) {
    std::vector<Sample> samples = measure(seconds, 0);
    if (samples.empty()) {
        printf("lag: no messages\n");
        return;
    }
    const bigtime_t kWindow = 5000000;
    bigtime_t start = samples.front().arrived;
    std::vector<std::vector<bigtime_t>> windows;
    for (const Sample& s : samples) {
        size_t w = static_cast<size_t>((s.arrived - start) / kWindow);
        if (windows.size() <= w)
            windows.resize(w + 1);
        windows[w].push_back(s.latency);
    }
    printf("lag at the full 9600-baud rate over %.0f s (p50 / max per 5 s window, ms):\n", seconds);
    bigtime_t lowest = INT64_MAX, highest = 0;
    for (size_t w = 0; w < windows.size(); w++) {
        bigtime_t p50 = percentile(windows[w], 0.5);
        bigtime_t max = percentile(windows[w], 1.0);
        lowest = std::min(lowest, p50);
        highest = std::max(highest, p50);
        printf("  %3zu s: %6.1f / %6.1f\n", w * 5, static_cast<double>(p50) / 1000.0,
               static_cast<double>(max) / 1000.0);
    }
    printf("lag: p50 spread across windows %.1f ms\n",
           static_cast<double>(highest - lowest) / 1000.0);
}

// CPU time a thread of this process has run, in ns, by its name.
long long thread_cpu_ns(const char* name) {
    long long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        std::ifstream sched(base + "/schedstat");
        long long ns = 0;
        sched >> ns;
        total += ns;
    }
    closedir(tasks);
    return total;
}

void idle(double seconds) {
    BenchScratch scratch;
    sim::SerialTablet tablet(sim::kGraphire);
    tablet.LinkUnder(scratch.root);
    tablet.SetSilent(true);
    long long reader = 0, events = 0;
    host::RunOptions options;
    options.addonPath = QUORVANE_ADDON;
    options.seconds = seconds;
    options.started = [&] {
        // Sampled from the watcher thread below, while the device runs.
    };
    std::thread watcher([&] {
        snooze(static_cast<bigtime_t>(seconds * 1e6 * 0.95));
        reader = thread_cpu_ns("tablet thread");
        events = thread_cpu_ns("Tablet Device");
    });
    NullBuffer null;
    std::ostream out(&null);
    host::run_events(options, out, std::cerr);
    watcher.join();
    double window = seconds * 0.95 * 1e9;
    printf("idle CPU over %.0f s: reader %.3f%%, event thread %.3f%%, together %.3f%% of a core\n",
           seconds * 0.95, 100.0 * static_cast<double>(reader) / window,
           100.0 * static_cast<double>(events) / window,
           100.0 * static_cast<double>(reader + events) / window);
}

void memory(double seconds) {
    BenchScratch scratch;
    sim::SerialTablet tablet(sim::kGraphire);
    tablet.LinkUnder(scratch.root);
    tablet.SetPath(distinct_path(), sim::SerialTablet::PathEnd::kRepeat);
    std::string secondsText = std::to_string(seconds);
    std::string binary = QUORVANE_BIN;
    char* argv[] = {binary.data(), const_cast<char*>("events"), const_cast<char*>("--seconds"),
                    secondsText.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) {
        perror("posix_spawn");
        return;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status;
    waitpid(pid, &status, 0);
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    printf("host peak resident memory over %.0f s at the full rate: %.1f MiB (exit %d)\n", seconds,
           static_cast<double>(usage.ru_maxrss) / 1024.0,
           WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = "all";
    double seconds = -1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = atof(argv[++i]);
        else
            mode = argv[i];
    }
    auto length = [&](double fallback) { return seconds > 0 ? seconds : fallback; };
    if (mode == "latency" || mode == "all")
        latency(length(10));
    if (mode == "lag" || mode == "all")
        lag(length(60));
    if (mode == "idle" || mode == "all")
        idle(length(10));
    if (mode == "memory" || mode == "all")
        memory(length(10));
    return 0;
}
