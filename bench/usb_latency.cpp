// Figures of the USB path, end to end through the real add-on in this process, each
// for both ways of waking the event thread (wake = poll, wake = report) in one run:
//   latency  report queued at the simulated tablet's endpoint -> pointer message built
//            ("when") and -> message held by the host, p50, p99 and max, at 50 reports
//            a second and at the tablet's full 100. Every report carries a position
//            of its own, so a message is matched to the report it came from; reports
//            that the event loop never made its state (a newer one took their place
//            first) have no message and are counted apart.
//   idle     wake-ups and CPU time of the add-on's threads while the tablet sends
//            nothing, beside two bare threads that sleep 10 ms at a time
//   stop     on a tablet that sends nothing: how long Tablet::Stop takes to end a
//            reader that waits for a report
//   rates    wake = report at 500, 1000 and 2000 reports a second: the share of
//            reports that became messages and the latency to the message built,
//            beside an ideal reader in the same run (a bare loop of transfers on the
//            device, no add-on) as the floor
// Usage: usb_latency [latency|idle|stop|rates|all] [--seconds S]
#include <stdlib.h>
#include <sys/stat.h>

#include <InputServerDevice.h>
#include <OS.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Configuration.h"
#include "Device.h"
#include "Endpoint.h"
#include "Interface.h"
#include "Tablet.h"
#include "UsbTablet.h"
#include "bench_scratch.h"
#include "bench_sink.h"
#include "out/JsonSink.h"
#include "run/Host.h"
#include "thread_stats.h"

namespace {

struct Mode {
    const char* name;
    const char* settings;  // Tablet_Settings of the run
    bool wakeOnReport;
};
// Each names its snooze, or its mode's default: the device's settings outlive a run
// when the add-on stays loaded, and one run's must not become the next one's.
const Mode kModes[] = {{"poll", "port = usb\nsnooze = 10000\n", false},
                       {"report", "port = usb\nwake = report\nsnooze = 1000\n", true}};

// Hovering over a grid, 20 units a step: far enough from the last two positions to
// pass the decoder's jitter filter, and no position twice. The filter's state outlives
// a tablet, so each run draws its grid from a row of its own.
sim::UsbSample sample_at(size_t i, int32 row) {
    sim::UsbSample s;
    s.x = static_cast<int32>(500 + (i % 400) * 20);
    s.y = static_cast<int32>(static_cast<size_t>(row) * 500 + (i / 400) * 20);
    return s;
}

// "be:tablet_x/y" are "x" and "y" as the add-on sends them.
std::pair<long, long> units(const host::PenMessage& pen) {
    return {std::lround(pen.x * (sim::kUsbMaxX + 1)), std::lround(pen.y * (sim::kUsbMaxY + 1))};
}

double percentile(std::vector<bigtime_t> sorted, double p) {
    if (sorted.empty())
        return NAN;
    size_t i = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[std::min(sorted.size(), std::max<size_t>(i, 1)) - 1]);
}

void print_row(const char* name, std::vector<bigtime_t> latencies) {
    std::sort(latencies.begin(), latencies.end());
    printf("    %-32s p50 %7.0f us   p99 %7.0f us   max %7.0f us   (n=%zu)\n", name,
           percentile(latencies, 50), percentile(latencies, 99),
           latencies.empty() ? NAN : static_cast<double>(latencies.back()), latencies.size());
}

// Streams `seconds` of reports at `rate` a second through the host.
void latency_run(const Mode& mode, double seconds, double rate, int32 row);

// The floor: `seconds` of reports at `rate` read by a bare loop of transfers on the
// device (configured as the driver configures it), each stamped as it arrives.
void ideal_run(double seconds, double rate, int32 row) {
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch);
    const size_t count = static_cast<size_t>(seconds * rate);
    std::vector<sim::UsbSample> samples;
    std::map<std::pair<long, long>, size_t> bySample;
    for (size_t i = 0; i < count; i++) {
        samples.push_back(sample_at(i, row));
        bySample[{samples.back().x, samples.back().y}] = i;
    }
    sim::UsbTablet tablet;
    std::mutex lock;
    std::vector<bigtime_t> queued(count, -1), received(count, -1);
    tablet.SetReportHook([&](const sim::UsbReportEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        if (event.sequence < count)
            queued[event.sequence] = event.queued;
    });
    tablet.SetReportRate(rate);
    tablet.SetPath(samples);
    if (tablet.Publish("/dev/bus/usb/0/1") != B_OK) {
        fprintf(stderr, "cannot plug the simulated tablet in\n");
        exit(1);
    }
    USBDevice device("/dev/bus/usb/0/1");
    const USBConfiguration* configuration =
        device.InitCheck() == B_OK ? device.ConfigurationAt(0) : nullptr;
    if (configuration == nullptr || device.SetConfiguration(configuration) != B_OK) {
        fprintf(stderr, "cannot configure the simulated tablet\n");
        exit(1);
    }
    const USBEndpoint* endpoint = device.ActiveConfiguration()->InterfaceAt(0)->EndpointAt(0);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!tablet.WaitForScriptEnd(100000)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
    });
    uint8 report[8];
    while (!done) {
        if (endpoint->InterruptTransfer(report, sizeof(report)) != 8)
            continue;
        bigtime_t now = system_time();
        long x = report[2] | report[3] << 8, y = report[4] | report[5] << 8;
        auto found = bySample.find({x, y});
        if (found != bySample.end() && received[found->second] < 0)
            received[found->second] = now;
    }
    stopper.join();
    tablet.SetReportHook(nullptr);
    std::vector<bigtime_t> latencies;
    size_t sent = 0;
    for (size_t i = 0; i < count; i++) {
        if (queued[i] < 0)
            continue;
        sent++;
        if (received[i] >= 0)
            latencies.push_back(received[i] - queued[i]);
    }
    printf(
        "  ideal reader, %.0f reports a second: %zu of %zu reports (%.1f%%) read\n", rate,
        latencies.size(), sent,
        sent > 0 ? 100.0 * static_cast<double>(latencies.size()) / static_cast<double>(sent) : 0);
    print_row("queued -> read", latencies);
}

void latency_run(const Mode& mode, double seconds, double rate, int32 row) {
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch, mode.settings);
    const size_t count = static_cast<size_t>(seconds * rate);
    std::vector<sim::UsbSample> samples;
    std::map<std::pair<long, long>, size_t> bySample;
    for (size_t i = 0; i < count; i++) {
        samples.push_back(sample_at(i, row));
        bySample[{samples.back().x, samples.back().y}] = i;
    }

    sim::UsbTablet tablet;
    std::mutex lock;
    std::vector<bigtime_t> queued(count, -1);
    std::vector<bigtime_t> built(count, -1), held(count, -1);
    tablet.SetReportHook([&](const sim::UsbReportEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        if (event.sequence < count)
            queued[event.sequence] = event.queued;
    });
    tablet.SetReportRate(rate);
    tablet.SetPath(samples);
    if (tablet.Publish("/dev/bus/usb/0/1") != B_OK) {
        fprintf(stderr, "cannot plug the simulated tablet in under %s\n", scratch.Path().c_str());
        exit(1);
    }

    std::ostream discard(nullptr);
    host::JsonSink json(discard);  // the lines are made as events makes them
    host::RunOptions options;
    BenchSink sink;
    options.sinks = {&json, &sink};
    options.addonPath = QUORVANE_ADDON;
    options.seconds = seconds + 10;  // detection's two seconds, and room to spare
    sink.delivered = [&](const host::PenMessage& pen) {
        bigtime_t now = system_time();
        if (pen.what != B_MOUSE_MOVED)
            return;
        auto found = bySample.find(units(pen));
        if (found == bySample.end())
            return;
        const int64 when = pen.when;
        std::lock_guard<std::mutex> guard(lock);
        size_t i = found->second;
        if (held[i] < 0) {
            built[i] = when;
            held[i] = now;
        }
    };
    // Once the script is over, the event loop gets a moment for its last report.
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        while (!finished && !tablet.WaitForScriptEnd(100000)) {
        }
        if (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            host::request_stop();
        }
    });
    int status = host::run_events(options, std::cerr);
    finished = true;
    stopper.join();
    tablet.SetReportHook(nullptr);
    if (status != 0) {
        fprintf(stderr, "the host ended with %d\n", status);
        exit(status);
    }

    std::vector<bigtime_t> toBuilt, toHeld;
    size_t sent = 0;
    for (size_t i = 0; i < count; i++) {
        if (queued[i] < 0)
            continue;
        sent++;
        if (held[i] < 0)
            continue;
        toBuilt.push_back(built[i] - queued[i]);
        toHeld.push_back(held[i] - queued[i]);
    }
    printf("  wake = %s, %.0f reports a second: %zu of %zu reports (%.1f%%) became messages\n",
           mode.name, rate, toHeld.size(), sent,
           sent > 0 ? 100.0 * static_cast<double>(toHeld.size()) / static_cast<double>(sent) : 0);
    print_row("queued -> message built (\"when\")", toBuilt);
    print_row("queued -> message held by the host", toHeld);
}

void latency(double seconds) {
    printf("USB latency, report queued by the simulated tablet, %.0f s each\n", seconds);
    int32 row = 1;
    for (double rate : {50.0, sim::kUsualReportRate}) {
        for (const Mode& mode : kModes)
            latency_run(mode, seconds, rate, row++);
    }
}

void rates(double seconds) {
    printf("USB at high rates, wake = report, %.0f s each, beside an ideal reader\n", seconds);
    int32 row = 1;
    for (double rate : {500.0, 1000.0, 2000.0}) {
        latency_run(kModes[1], seconds, rate, row);
        ideal_run(seconds, rate, row++);
    }
}

void idle(double seconds) {
    const double settle = 1.0;
    const double window = std::max(1.0, seconds - 2 * settle);
    printf(
        "USB idle, tablet silent, over %.1f s: wake-ups a second / CPU %% of a core\n"
        "  (a wake-up is a voluntary context switch of the thread, /proc/self/task)\n",
        window);
    for (const Mode& mode : kModes) {
        platform::PrivateDir scratch("bench");
        use_for_bench(scratch, mode.settings);
        sim::UsbTablet tablet;  // no script: it never sends
        if (tablet.Publish("/dev/bus/usb/0/1") != B_OK) {
            fprintf(stderr, "cannot plug the simulated tablet in\n");
            exit(1);
        }
        BareSleeper sleeper;
        ThreadWindow measured(settle, window);
        std::ostream discard(nullptr);
        host::JsonSink json(discard);  // the lines are made as events makes them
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

// Starts and stops the reader of an idle tablet; the time each Stop takes.
std::vector<bigtime_t> idle_stops(const Mode& mode, int rounds) {
    std::vector<bigtime_t> stops;
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch);
    sim::UsbTablet idleTablet;
    if (idleTablet.Publish("/dev/bus/usb/1/1") != B_OK)
        return stops;
    Tablet tablet("usb");
    if (!tablet.Init())
        return stops;
    sem_id wake = create_sem(0, "reports");
    tablet.WakeOnReport(mode.wakeOnReport ? wake : -1);
    for (int i = 0; i < rounds; i++) {
        tablet.Start();
        // Stopped at a different moment of the reader's wait each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * (i % 7)));
        bigtime_t start = system_time();
        tablet.Stop();
        stops.push_back(system_time() - start);
    }
    delete_sem(wake);
    return stops;
}

void stop(int rounds) {
    printf("Tablet::Stop of a USB tablet that sends nothing, %d rounds\n", rounds);
    for (const Mode& mode : kModes) {
        std::string name = std::string("wake = ") + mode.name;
        print_row(name.c_str(), idle_stops(mode, rounds));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = "all";
    double seconds = -1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (argv[i][0] != '-') {
            what = argv[i];
        } else {
            fprintf(stderr, "usage: usb_latency [latency|idle|stop|rates|all] [--seconds S]\n");
            return 64;
        }
    }
    host::start_signal_thread();  // before the tablets' threads
    auto length = [&](double fallback) { return seconds > 0 ? seconds : fallback; };
    if (what == "latency" || what == "all")
        latency(length(10));
    if (what == "idle" || what == "all")
        idle(length(10));
    if (what == "stop" || what == "all")
        stop(20);
    if (what == "rates" || what == "all")
        rates(length(5));
    return 0;
}
