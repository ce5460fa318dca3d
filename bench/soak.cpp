// A long soak of the quorvane host: `quorvane events` over a simulated Graphire
// streaming at the full 9600-baud rate, a port switch every second (between two
// tablets, on two ports), and a control request every 100 ms (the model query and
// the polling interval in turn). Every `--every` seconds it samples the host's
// resident memory, threads and open descriptors from /proc, and at the end says how
// far each moved after the warm-up (the first tenth of the run, at least a minute
// when the run is long enough).
// Usage: soak [--seconds S] [--every S]   (default: an hour, a sample a minute)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OS.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ControlProtocol.h"
#include "SerialTablet.h"
#include "bench_scratch.h"
#include "control/ControlClient.h"

extern char** environ;

namespace {

struct Usage {
    double at = 0;      // seconds since the start
    long rssKb = 0;     // VmRSS
    long threads = 0;   // Threads
    long fds = 0;       // entries of /proc/PID/fd
    long switches = 0;  // port switches answered so far
    long requests = 0;  // control requests answered so far
};

long status_field(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t length = strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return atol(line.c_str() + length + 1);
    }
    return -1;
}

long open_descriptors(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return -1;
    long count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            count++;
    }
    closedir(dir);
    return count;
}

std::vector<sim::PenSample> stroke() {
    std::vector<sim::PenSample> path;
    for (int32 i = 0; i < 400; i++) {
        sim::PenSample s;
        s.x = 20 + (i % 40) * 24;
        s.y = 20 + (i / 40) * 70;
        s.pressure = (i / 40) % 2 == 0 ? 300 : 0;  // strokes and hovering in turn
        path.push_back(s);
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600, every = 60;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        double* value = arg == "--seconds" ? &seconds : arg == "--every" ? &every : nullptr;
        if (value == nullptr || i + 1 >= argc || (*value = atof(argv[++i])) <= 0) {
            fprintf(stderr, "usage: soak [--seconds S] [--every S]\n");
            return 64;
        }
    }

    platform::PrivateDir scratch("bench");

    use_for_bench(scratch);
    sim::SerialTablet first(sim::kGraphire), second(sim::kGraphire);
    const char* ports[] = {"/dev/ports/serial3", "/dev/ttyUSB0"};
    if (!first.IsValid() || !second.IsValid() ||
        first.LinkUnder(scratch.Path(), ports[0]).empty() ||
        second.LinkUnder(scratch.Path(), ports[1]).empty()) {
        fprintf(stderr, "soak: cannot set up the simulated tablets\n");
        return 1;
    }
    for (sim::SerialTablet* tablet : {&first, &second})
        tablet->SetPath(stroke(), sim::SerialTablet::PathEnd::kRepeat);

    std::string binary = QUORVANE_BIN, secondsText = std::to_string(seconds + 30);
    char* childArgv[] = {binary.data(), const_cast<char*>("events"), const_cast<char*>("--seconds"),
                         secondsText.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, childArgv, environ) != 0) {
        perror("posix_spawn");
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);

    std::string socket = getenv("QUORVANE_CONTROL_SOCKET");
    auto request = [&](uint32 code, BMessage message) {
        std::string error;
        return send_control(socket, kTabletDeviceName, code, &message, &error, 20000);
    };
    // Up once the device answers.
    bigtime_t deadline = system_time() + 30000000;
    while (request(CONTROL_GET, BMessage(CONTROL_MODEL)) != B_OK) {
        if (system_time() > deadline) {
            fprintf(stderr, "soak: the host never answered\n");
            kill(pid, SIGKILL);
            return 1;
        }
        snooze(100000);  // a pause between attempts, not a wait for a condition
    }

    std::atomic<bool> done(false);
    std::atomic<long> switches(0), requests(0), failed(0);
    const bigtime_t start = system_time();
    std::thread controller([&] {
        int32 tick = 0;
        while (!done) {
            bigtime_t next = start + static_cast<bigtime_t>(tick + 1) * 100000;
            BMessage message;
            status_t status;
            if (tick % 10 == 9) {
                message.what = CONTROL_SERIAL_PORT;
                message.AddString("port", ports[(tick / 10 + 1) % 2]);
                status = request(CONTROL_SET, message);
                switches++;
            } else if (tick % 2 == 0) {
                status = request(CONTROL_GET, BMessage(CONTROL_MODEL));
                requests++;
            } else {
                message.what = CONTROL_SNOOZE;
                message.AddInt32("value", 10000);
                status = request(CONTROL_SET, message);
                requests++;
            }
            if (status != B_OK)
                failed++;
            tick++;
            bigtime_t now = system_time();
            if (next > now)
                snooze(next - now);  // the soak's own pace
        }
    });

    printf(
        "soak of quorvane events: full rate, a port switch a second, a control request\n"
        "every 100 ms, for %.0f s\n",
        seconds);
    printf("  %8s %10s %8s %5s %9s %9s\n", "seconds", "RSS kB", "threads", "fds", "switches",
           "requests");
    std::vector<Usage> samples;
    for (int n = 0;; n++) {
        bigtime_t due = start + static_cast<bigtime_t>(n * every * 1e6);
        bigtime_t now = system_time();
        if (due > now)
            snooze(due - now);  // the sampling interval
        Usage u;
        u.at = static_cast<double>(system_time() - start) / 1e6;
        u.rssKb = status_field(pid, "VmRSS");
        u.threads = status_field(pid, "Threads");
        u.fds = open_descriptors(pid);
        u.switches = switches;
        u.requests = requests;
        if (u.rssKb < 0) {
            fprintf(stderr, "soak: the host ended early\n");
            done = true;
            controller.join();
            return 1;
        }
        samples.push_back(u);
        printf("  %8.0f %10ld %8ld %5ld %9ld %9ld\n", u.at, u.rssKb, u.threads, u.fds, u.switches,
               u.requests);
        fflush(stdout);
        if (u.at >= seconds)
            break;
    }
    done = true;
    controller.join();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    double warm = std::min(seconds / 10, std::max(60.0, seconds / 60));
    long lo[3] = {LONG_MAX, LONG_MAX, LONG_MAX}, hi[3] = {0, 0, 0};
    for (const Usage& u : samples) {
        if (u.at < warm)
            continue;
        long values[3] = {u.rssKb, u.threads, u.fds};
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], values[k]);
            hi[k] = std::max(hi[k], values[k]);
        }
    }
    printf(
        "after %.0f s of warm-up: RSS %ld..%ld kB, threads %ld..%ld, descriptors %ld..%ld;\n"
        "%ld port switches, %ld other requests, %ld answered other than B_OK; host exit %d\n",
        warm, lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], switches.load(), requests.load(),
        failed.load(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
