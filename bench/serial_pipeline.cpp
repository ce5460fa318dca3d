// Figures of the serial pipeline, end to end over a simulated Graphire on a pty, each
// for both ways of waking the event thread (wake = poll, wake = report) in one run:
//   latency  packet's last byte written -> message built by the add-on (its "when")
//            and -> message held by the host, p50/p99, at 50 packets/s and at the full
//            9600-baud rate, and the share of packets that became a message (every
//            packet is a position of its own, so a packet without a message was never
//            a pass's state)
//   lag      the same, per 5 s window, while the tablet streams at the full line rate
//   idle     wake-ups and CPU time of the add-on's threads while the tablet sends
//            nothing, beside two bare threads that sleep 10 ms at a time
//   flood    1 MiB of garbage at the pty's speed amid a stream at the full rate: the
//            add-on's CPU time while it lasts, and the latency before and after it
//   memory   peak resident memory of the quorvane host streaming at full rate
//   hover    a still pen hovering at the full rate: wake-ups of every thread of the
//            host, by thread, and read() calls of the reader per packet, beside the
//            floor of one each; for the events host in both modes and for run's (its
//            desktop sinks over writers that count, hot-plug, the log mirrored, and
//            the keep-alive frames its reader writes), over the first 3 s and after
// Usage: serial_pipeline [latency|lag|idle|flood|memory|hover|all] [--seconds S]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OS.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SerialTablet.h"
#include "bench_scratch.h"
#include "bench_sink.h"
#include "desktop/DesktopSink.h"
#include "desktop/PenForwarder.h"
#include "desktop/TabletWatch.h"
#include "out/JsonSink.h"
#include "run/Host.h"
#include "thread_stats.h"

extern char** environ;

namespace {

struct Mode {
    const char* name;
    const char* settings;  // Tablet_Settings of the run
};
// Each names its snooze, its mode's default: the device's settings outlive a run when
// the add-on stays loaded, and one run's must not become the next one's.
const Mode kModes[] = {{"poll", "snooze = 10000\n"}, {"report", "wake = report\nsnooze = 1000\n"}};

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
    bigtime_t arrived;  // when the host held the message
    bigtime_t latency;  // from the packet's last byte to then
    bigtime_t built;    // from the packet's last byte to the message's "when"
};

struct Streamed {
    std::vector<Sample> samples;  // a message each, matched to its packet
    uint64 packets = 0;           // packets the tablet sent
};

// Streams the tablet at `packetRate` (0: the full line rate) until `seconds` passed, or
// until `during` returns when it is given (it runs on a thread of its own once the
// device has started, with the tablet); every message matched to its packet.
Streamed stream(const Mode& mode, double seconds, double packetRate,
                const std::function<void(sim::SerialTablet&)>& during = {}) {
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch, mode.settings);
    sim::SerialTablet tablet(sim::kGraphire);
    if (!tablet.IsValid() || tablet.LinkUnder(scratch.Path()).empty()) {
        fprintf(stderr, "cannot set up the simulated tablet\n");
        exit(1);
    }
    tablet.SetPath(distinct_path(), sim::SerialTablet::PathEnd::kRepeat);
    tablet.SetPacketRate(packetRate);

    std::mutex lock;
    std::map<std::pair<int32, int32>, bigtime_t> written;  // newest write of each position
    Streamed result;
    tablet.SetPacketHook([&](const sim::PacketEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        written[{event.sample.x, event.sample.y}] = event.written;
        result.packets = event.sequence + 1;
    });

    NullBuffer null;
    std::ostream out(&null);
    host::JsonSink json(out);  // the lines are made as events makes them
    host::RunOptions options;
    BenchSink sink;
    options.sinks = {&json, &sink};
    options.addonPath = QUORVANE_ADDON;
    options.seconds = during ? -1 : seconds;
    std::thread controller;
    sink.started = [&] {
        if (during) {
            controller = std::thread([&] {
                during(tablet);
                host::request_stop();
            });
        }
    };
    sink.delivered = [&](const host::PenMessage& pen) {
        bigtime_t now = system_time();
        if (!pen.Has(host::PenMessage::kPosition))
            return;
        // Back from normalised units to the tablet's.
        int32 tx = static_cast<int32>(pen.x * 1021.0f + 0.5f);
        int32 ty = static_cast<int32>(pen.y * 743.0f + 0.5f);
        std::lock_guard<std::mutex> guard(lock);
        const int64 when = pen.when;
        auto it = written.find({tx, ty});
        if (it != written.end())
            result.samples.push_back({now, now - it->second, when - it->second});
    };
    int status = host::run_events(options, std::cerr);
    if (controller.joinable())
        controller.join();
    tablet.SetPacketHook(nullptr);
    if (status != 0) {
        fprintf(stderr, "the pipeline did not run (%d)\n", status);
        exit(1);
    }
    return result;
}

double ms(bigtime_t us) {
    return static_cast<double>(us) / 1000.0;
}

bigtime_t percentile(std::vector<bigtime_t> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

std::vector<bigtime_t> latencies(const std::vector<Sample>& samples, bool built = false) {
    std::vector<bigtime_t> values;
    for (const Sample& s : samples)
        values.push_back(built ? s.built : s.latency);
    return values;
}

double share(size_t part, uint64 whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void latency(double seconds) {
    printf(
        "latency after a packet's last byte on the pty, ms, %.0f s each: to the message\n"
        "built by the add-on (its \"when\") and to the message held by the host\n",
        seconds);
    printf("  %-24s %-7s %20s %13s %13s\n", "rate", "wake", "packets -> messages", "built p50/p99",
           "held p50/p99");
    for (double rate : {50.0, 0.0}) {
        for (const Mode& mode : kModes) {
            Streamed run = stream(mode, seconds, rate);
            std::vector<bigtime_t> held = latencies(run.samples);
            std::vector<bigtime_t> built = latencies(run.samples, true);
            char counts[64];
            snprintf(counts, sizeof(counts), "%zu/%llu %5.1f%%", held.size(),
                     static_cast<unsigned long long>(run.packets), share(held.size(), run.packets));
            printf("  %-24s %-7s %20s %6.2f/%6.2f %6.2f/%6.2f\n",
                   rate > 0 ? "50 packets/s" : "full 9600 baud (~137/s)", mode.name, counts,
                   ms(percentile(built, 0.5)), ms(percentile(built, 0.99)),
                   ms(percentile(held, 0.5)), ms(percentile(held, 0.99)));
        }
    }
}

// p50 and max of each window of the samples, by arrival, from `start`.
void print_windows(const std::vector<Sample>& samples, bigtime_t start, bigtime_t window) {
    std::vector<std::vector<bigtime_t>> windows;
    for (const Sample& s : samples) {
        if (s.arrived < start)
            continue;
        size_t w = static_cast<size_t>((s.arrived - start) / window);
        if (windows.size() <= w)
            windows.resize(w + 1);
        windows[w].push_back(s.latency);
    }
    bigtime_t lowest = INT64_MAX, highest = 0, worst = 0;
    for (size_t w = 0; w < windows.size(); w++) {
        bigtime_t p50 = percentile(windows[w], 0.5);
        bigtime_t max = percentile(windows[w], 1.0);
        lowest = std::min(lowest, p50);
        highest = std::max(highest, p50);
        worst = std::max(worst, max);
        printf("    %3lld s: %7.2f / %7.2f\n", static_cast<long long>(w) * window / 1000000,
               ms(p50), ms(max));
    }
    if (!windows.empty())
        printf("    p50 from %.2f to %.2f ms across the windows, max %.2f ms\n", ms(lowest),
               ms(highest), ms(worst));
}

void lag(double seconds) {
    for (const Mode& mode : kModes) {
        Streamed run = stream(mode, seconds, 0);
        printf(
            "lag, wake = %s, the full 9600-baud rate for %.0f s: %zu of %llu packets (%.1f%%) "
            "became messages; p50 / max per 5 s window, ms:\n",
            mode.name, seconds, run.samples.size(), static_cast<unsigned long long>(run.packets),
            share(run.samples.size(), run.packets));
        if (!run.samples.empty())
            print_windows(run.samples, run.samples.front().arrived, 5000000);
    }
}

void idle(double seconds) {
    const double settle = 1.0;  // detection over and the threads asleep
    const double window = std::max(1.0, seconds - 2 * settle);
    printf("idle, tablet silent, over %.1f s: wake-ups a second / CPU %% of a core\n", window);
    printf("  (a wake-up is a voluntary context switch of the thread, /proc/self/task)\n");
    for (const Mode& mode : kModes) {
        platform::PrivateDir scratch("bench");
        use_for_bench(scratch, mode.settings);
        sim::SerialTablet tablet(sim::kGraphire);
        tablet.LinkUnder(scratch.Path());
        tablet.SetSilent(true);
        BareSleeper sleeper;
        ThreadWindow measured(settle, window);
        NullBuffer null;
        std::ostream out(&null);
        host::JsonSink json(out);  // the lines are made as events makes them
        host::RunOptions options;
        BenchSink sink;
        options.sinks = {&json, &sink};
        options.addonPath = QUORVANE_ADDON;
        options.seconds = seconds;
        sink.started = [&] { measured.Start(); };
        host::run_events(options, std::cerr);
        printf("  wake = %s\n", mode.name);
        print_threads(measured.Join(), window);
    }
}

// Writes nothing: the desktop's frames, counted, where `quorvane run` has its uinput
// devices (none on a build machine).
struct CountingWriter : host::EventWriter {
    std::atomic<uint64> frames{0};
    bool Write(const std::vector<host::EvdevEvent>&) override {
        frames++;
        return true;
    }
};

// `quorvane run`'s sinks over counting writers: the watch, the forwarder and its
// translator (keep-alive frames included), the desktop's mapping.
struct DesktopRoad {
    CountingWriter tablet, keyboard, mouse;
    host::TabletWatch watch;
    host::DesktopSettingsStore store;
    host::PenForwarder forwarder{&tablet};
    host::DesktopSink mapped{&store, &forwarder};
    void Start() {
        forwarder.SetTabletSize(store.Mapping().DesktopSize());
        forwarder.SetDesktop(&store, &keyboard, &mouse);
        forwarder.Start();
    }
    ~DesktopRoad() { forwarder.Stop(); }
};

long own_tid() {
    return static_cast<long>(syscall(SYS_gettid));
}

// Wake-ups a packet of the host's threads between two samples, by thread name (the
// host's run loop is the bench's main thread); those in `left` (the simulator's, the
// measuring thread) are left out.
struct HoverWindow {
    std::map<long, ThreadSample> from, to;
    uint64 packetsFrom = 0, packetsTo = 0, framesFrom = 0, framesTo = 0;
};

void print_hover_window(const char* what, const HoverWindow& w, const std::set<long>& left,
                        long runLoop, bool desktop) {
    const uint64 packets = w.packetsTo - w.packetsFrom;
    double n = packets > 0 ? static_cast<double>(packets) : 1;
    long long total = 0;
    std::map<std::string, ThreadSample> byName;
    for (const auto& [tid, end] : w.to) {
        auto start = w.from.find(tid);
        if (left.count(tid) != 0 || start == w.from.end())
            continue;
        ThreadSample& sum = byName[tid == runLoop ? "run loop" : end.name];
        sum.wakeups += end.wakeups - start->second.wakeups;
        sum.reads += end.reads - start->second.reads;
        total += end.wakeups - start->second.wakeups;
    }
    printf("    %-22s %5llu packets: wake-ups %.3f, reader's read() calls %.3f", what,
           static_cast<unsigned long long>(packets), static_cast<double>(total) / n,
           static_cast<double>(byName[kAddOnThreads[1]].reads) / n);
    if (desktop)
        printf(", keep-alive frames %llu",
               static_cast<unsigned long long>(w.framesTo - w.framesFrom));
    printf("\n");
    // Every thread, those that never woke too: none is left uncounted.
    for (const auto& [name, t] : byName)
        printf("      %-24s %.3f (%lld)\n", name.c_str(), static_cast<double>(t.wakeups) / n,
               t.wakeups);
}

void hover(double seconds) {
    // The first window holds the start and the forwarder's timer (kKeepAliveFor after the
    // last message at most, for a tablet silent while still), the second the hover after
    // it, where this tablet's repeated reports carry the keep-alive.
    const double first = 3.0;
    const double end = std::max(first + 1.0, seconds - 1.0);
    printf(
        "hover, a still pen at the full 9600-baud rate: wake-ups a packet of every thread\n"
        "of the host (the simulator's and the measuring thread left out), by thread, from\n"
        "the start to %.0f s and from then to %.0f s; floor 1 wake-up and 1 read() a packet\n",
        first, end);
    struct Host {
        const char* name;
        const Mode& mode;
        bool desktop;  // quorvane run's: its sinks, hot-plug, the log mirrored
    };
    const Host hosts[] = {{"events, wake = poll", kModes[0], false},
                          {"events, wake = report", kModes[1], false},
                          {"run's host, wake = report", kModes[1], true}};
    for (const Host& h : hosts) {
        platform::PrivateDir scratch("bench");
        use_for_bench(scratch, h.mode.settings);
        // The simulator's threads are those its making adds; the host's (the calling
        // thread, its run loop, among them) are every other.
        std::map<long, ThreadSample> beforeSim = sample_threads();
        sim::SerialTablet tablet(sim::kGraphire);
        tablet.LinkUnder(scratch.Path());
        sim::PenSample still;
        still.x = 500;
        still.y = 400;
        tablet.SetPath(sim::PenPath().Hold(still, 1).Samples(), sim::SerialTablet::PathEnd::kHold);
        std::set<long> left;
        for (const auto& [tid, sample] : sample_threads()) {
            if (beforeSim.count(tid) == 0)
                left.insert(tid);
        }
        HoverWindow windows[2];
        std::thread measuring;
        NullBuffer null;
        std::ostream out(&null);
        host::JsonSink json(out);
        DesktopRoad road;
        host::RunOptions options;
        BenchSink sink;
        options.addonPath = QUORVANE_ADDON;
        options.seconds = end + 0.5;
        if (h.desktop) {
            options.sinks = {&road.watch, &sink, &road.mapped};
            options.desktop = &road.store;
            options.waitForTablet = true;
            options.hotPlug = true;
            options.verbose = true;  // as the guest runs it; the log is silent meanwhile
        } else {
            options.sinks = {&json, &sink};
        }
        sink.started = [&] {
            if (h.desktop)
                road.Start();
            measuring = std::thread([&] {
                left.insert(own_tid());  // read once the thread is joined
                const bigtime_t start = system_time();
                auto sample = [&](std::map<long, ThreadSample>* threads, uint64* packets,
                                  uint64* frames) {
                    *threads = sample_threads();
                    *packets = tablet.PacketsSent();
                    *frames = road.tablet.frames;
                };
                HoverWindow& a = windows[0];
                HoverWindow& b = windows[1];
                sample(&a.from, &a.packetsFrom, &a.framesFrom);
                snooze(start + static_cast<bigtime_t>(first * 1e6) - system_time());
                sample(&a.to, &a.packetsTo, &a.framesTo);
                b.from = a.to;
                b.packetsFrom = a.packetsTo;
                b.framesFrom = a.framesTo;
                snooze(start + static_cast<bigtime_t>(end * 1e6) - system_time());
                sample(&b.to, &b.packetsTo, &b.framesTo);
            });
        };
        std::ostringstream err;  // run's log lines
        host::run_events(options, h.desktop ? err : std::cerr);
        if (measuring.joinable())
            measuring.join();
        printf("  %s\n", h.name);
        char what[64];
        snprintf(what, sizeof(what), "0 to %.0f s:", first);
        print_hover_window(what, windows[0], left, own_tid(), h.desktop);
        snprintf(what, sizeof(what), "%.0f to %.0f s:", first, end);
        print_hover_window(what, windows[1], left, own_tid(), h.desktop);
    }
}

void flood(double seconds) {
    const size_t kGarbage = 1 << 20;
    const double around = std::max(2.0, seconds / 2);  // streaming before and after
    for (const Mode& mode : kModes) {
        bigtime_t floodStart = 0, floodEnd = 0;
        std::map<std::string, ThreadSample> during;
        Streamed run = stream(mode, 0, 0, [&](sim::SerialTablet& tablet) {
            snooze(static_cast<bigtime_t>(around * 1e6));
            std::mt19937 random(16);
            std::vector<uint8> garbage(kGarbage);
            for (uint8& byte : garbage)
                byte = static_cast<uint8>(random());
            std::map<long, ThreadSample> from = sample_threads();
            floodStart = system_time();
            tablet.SetSilent(true);
            tablet.SetByteRate(0);
            tablet.Send(std::move(garbage));
            tablet.WaitForIdle(600000000);
            // The reader takes what the pty still holds.
            snooze(200000);
            floodEnd = system_time();
            during = thread_deltas(from, sample_threads());
            tablet.SetByteRate(960);
            tablet.SetSilent(false);
            snooze(static_cast<bigtime_t>(around * 1e6));
        });
        double took = static_cast<double>(floodEnd - floodStart) / 1e6;
        printf(
            "flood, wake = %s: 1 MiB of garbage at the pty's speed amid the full rate, "
            "through in %.2f s\n",
            mode.name, took);
        for (const char* name : kAddOnThreads) {
            const ThreadSample& t = during[name];
            printf("    %-26s %.1f%% of a core, %lld wake-ups (%.0f a second)\n", name,
                   cpu_percent(t.cpuNs, took), t.wakeups, per_second(t.wakeups, took));
        }
        std::vector<Sample> before, after;
        for (const Sample& s : run.samples) {
            if (s.arrived < floodStart)
                before.push_back(s);
            else if (s.arrived > floodEnd + 500000)
                after.push_back(s);
        }
        printf(
            "    latency of the packets before it p50 %.2f / p99 %.2f ms, after it p50 %.2f "
            "/ p99 %.2f ms; %zu of %llu packets became messages\n",
            ms(percentile(latencies(before), 0.5)), ms(percentile(latencies(before), 0.99)),
            ms(percentile(latencies(after), 0.5)), ms(percentile(latencies(after), 0.99)),
            run.samples.size(), static_cast<unsigned long long>(run.packets));
    }
}

void memory(double seconds) {
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch);
    sim::SerialTablet tablet(sim::kGraphire);
    tablet.LinkUnder(scratch.Path());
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

const char kUsage[] =
    "usage: serial_pipeline [latency|lag|idle|flood|memory|hover|all] [--seconds S]\n"
    "  (default: all; each mode has its own default length)\n";

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> modes = {"latency", "lag",   "idle", "flood",
                                            "memory",  "hover", "all"};
    std::string mode = "all";
    double seconds = -1;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--seconds") {
            char* end = nullptr;
            seconds = i + 1 < argc ? strtod(argv[++i], &end) : -1;
            if (end == nullptr || *end != '\0' || !(seconds > 0 && seconds < 1e6)) {
                fprintf(stderr, "serial_pipeline: --seconds needs a number above 0\n");
                return 64;
            }
        } else if (std::find(modes.begin(), modes.end(), arg) != modes.end()) {
            mode = arg;
        } else {
            // A typo must not pass for a run that measured nothing.
            fprintf(stderr, "serial_pipeline: unknown mode or option %s\n%s", arg.c_str(), kUsage);
            return 64;
        }
    }
    auto length = [&](double fallback) { return seconds > 0 ? seconds : fallback; };
    if (mode == "latency" || mode == "all")
        latency(length(10));
    if (mode == "lag" || mode == "all")
        lag(length(60));
    if (mode == "idle" || mode == "all")
        idle(length(10));
    if (mode == "flood" || mode == "all")
        flood(length(10));
    if (mode == "memory" || mode == "all")
        memory(length(10));
    if (mode == "hover" || mode == "all")
        hover(length(10));
    return 0;
}
