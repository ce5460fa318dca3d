// How often the threads of this process wake and how much CPU they use, from
// /proc/self/task, and a bare sleeper to hold them against.
//
// A wake-up is counted from voluntary_ctxt_switches: each time a thread went to sleep
// (a timed wait, a futex, a poll), it was woken once more. A thread asleep at both
// samples woke exactly as often in between as the count grew.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <OS.h>
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

struct ThreadSample {
    std::string name;
    long long wakeups = 0;  // voluntary context switches
    long long cpuNs = 0;    // time on a CPU, from schedstat
    long long reads = 0;    // read() calls and the like ("syscr" of io)
    long long writes = 0;   // write() calls and the like ("syscw")
};

// Every thread of this process, by its kernel id.
inline std::map<long, ThreadSample> sample_threads() {
    std::map<long, ThreadSample> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return threads;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        ThreadSample sample;
        std::ifstream comm(base + "/comm");
        std::getline(comm, sample.name);
        std::ifstream status(base + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sample.wakeups = std::stoll(line.substr(line.find(':') + 1));
        }
        std::ifstream sched(base + "/schedstat");
        sched >> sample.cpuNs;
        std::ifstream io(base + "/io");
        while (std::getline(io, line)) {
            if (line.rfind("syscr:", 0) == 0)
                sample.reads = std::stoll(line.substr(line.find(':') + 1));
            else if (line.rfind("syscw:", 0) == 0)
                sample.writes = std::stoll(line.substr(line.find(':') + 1));
        }
        threads[std::stol(entry->d_name)] = sample;
    }
    closedir(tasks);
    return threads;
}

// What each thread did between two samples, added up by name; threads that did not
// live through both are left out.
inline std::map<std::string, ThreadSample> thread_deltas(const std::map<long, ThreadSample>& from,
                                                         const std::map<long, ThreadSample>& to) {
    std::map<std::string, ThreadSample> byName;
    for (const auto& [tid, end] : to) {
        auto start = from.find(tid);
        if (start == from.end() || start->second.name != end.name)
            continue;
        ThreadSample& sum = byName[end.name];
        sum.name = end.name;
        sum.wakeups += end.wakeups - start->second.wakeups;
        sum.cpuNs += end.cpuNs - start->second.cpuNs;
        sum.reads += end.reads - start->second.reads;
        sum.writes += end.writes - start->second.writes;
    }
    return byName;
}

// Two threads that do nothing but sleep 10 ms at a time, as a poller with nothing to
// do would; named "bare sleeper".
class BareSleeper {
public:
    BareSleeper() {
        for (std::thread& thread : fThreads) {
            thread = std::thread([this] {
                while (!fQuit) {
                    timespec pause = {0, 10000000};
                    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
                }
            });
            pthread_setname_np(thread.native_handle(), "bare sleeper");
        }
    }
    ~BareSleeper() {
        fQuit = true;
        for (std::thread& thread : fThreads)
            thread.join();
    }

private:
    std::atomic<bool> fQuit{false};
    std::thread fThreads[2];
};

// The add-on's threads: the event thread carries the device's name.
inline const char* const kAddOnThreads[] = {"Tablet Device", "tablet thread"};

inline double per_second(long long count, double seconds) {
    return static_cast<double>(count) / seconds;
}

inline double cpu_percent(long long ns, double seconds) {
    return 100.0 * static_cast<double>(ns) / (seconds * 1e9);
}

// What the threads do over `window` seconds, from `settle` seconds after Start, measured
// on a thread of its own.
class ThreadWindow {
public:
    ThreadWindow(double settle, double window) : fSettle(settle), fWindow(window) {}
    ~ThreadWindow() { Join(); }
    void Start() {
        fThread = std::thread([this] {
            snooze(static_cast<bigtime_t>(fSettle * 1e6));
            std::map<long, ThreadSample> from = sample_threads();
            snooze(static_cast<bigtime_t>(fWindow * 1e6));
            fDeltas = thread_deltas(from, sample_threads());
        });
    }
    // By thread name, once the window is over.
    std::map<std::string, ThreadSample> Join() {
        if (fThread.joinable())
            fThread.join();
        return fDeltas;
    }

private:
    double fSettle;
    double fWindow;
    std::thread fThread;
    std::map<std::string, ThreadSample> fDeltas;
};

// A line each for the add-on's threads, the two together, the bare sleeper and every
// other thread: wake-ups a second / CPU % of a core over the window.
inline void print_threads(std::map<std::string, ThreadSample> deltas, double window) {
    auto row = [&](const std::string& name, const ThreadSample& t, const char* note) {
        printf("    %-26s %8.1f / %.3f%%%s\n", name.c_str(), per_second(t.wakeups, window),
               cpu_percent(t.cpuNs, window), note);
    };
    ThreadSample together;
    for (const char* name : kAddOnThreads) {
        const ThreadSample& t = deltas[name];
        together.wakeups += t.wakeups;
        together.cpuNs += t.cpuNs;
        row(name, t, "");
    }
    row("the add-on together", together, "");
    row("bare sleeper, two threads", deltas["bare sleeper"], "");
    // The host's and the simulators' threads carry the program's name.
    for (const auto& [name, t] : deltas) {
        if (name != "bare sleeper" && name != kAddOnThreads[0] && name != kAddOnThreads[1])
            row(name, t, "  (host and simulator, not the add-on)");
    }
}
