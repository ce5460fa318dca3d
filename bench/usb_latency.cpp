// Latency of the USB path, end to end through the real add-on in this process:
//   report queued at the tablet's endpoint -> pointer message built ("when")
//   report queued at the tablet's endpoint -> message held by the host
// over a simulated USB tablet streaming at its full 100 reports a second, as p50, p99
// and max. Every report carries a position of its own, so a message is matched to
// the report it came from; reports that the event loop never decoded (a newer one
// took their place first) have no message and are counted apart.
// Then, on a tablet that sends nothing: how long Tablet::Stop takes to end a reader
// that waits for a report.
// Usage: usb_latency [--seconds S]
#include <stdlib.h>
#include <sys/stat.h>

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

#include "Host.h"
#include "Tablet.h"
#include "UsbTablet.h"
#include "bench_scratch.h"

namespace {

// Hovering over a grid, 20 units a step: far enough from the last two positions to
// pass the decoder's jitter filter, and no position twice.
sim::UsbSample sample_at(size_t i) {
    sim::UsbSample s;
    s.x = static_cast<int32>(500 + (i % 400) * 20);
    s.y = static_cast<int32>(500 + (i / 400) * 20);
    return s;
}

std::pair<long, long> units(const BMessage& message) {
    float x = 0, y = 0;
    message.FindFloat("be:tablet_x", &x);
    message.FindFloat("be:tablet_y", &y);
    return {std::lround(x * (sim::kUsbMaxX + 1)), std::lround(y * (sim::kUsbMaxY + 1))};
}

double percentile(std::vector<bigtime_t> sorted, double p) {
    if (sorted.empty())
        return NAN;
    size_t i = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[std::min(sorted.size(), std::max<size_t>(i, 1)) - 1]);
}

void print_row(const char* name, std::vector<bigtime_t> latencies) {
    std::sort(latencies.begin(), latencies.end());
    printf("%-44s p50 %7.0f us   p99 %7.0f us   max %7.0f us   (n=%zu)\n", name,
           percentile(latencies, 50), percentile(latencies, 99),
           latencies.empty() ? NAN : static_cast<double>(latencies.back()), latencies.size());
}

// Starts and stops the reader of an idle tablet; the time each Stop takes.
std::vector<bigtime_t> idle_stops(int rounds) {
    std::vector<bigtime_t> stops;
    sim::UsbTablet idle;
    if (idle.Publish("/dev/bus/usb/1/1") != B_OK)
        return stops;
    Tablet tablet("usb");
    if (!tablet.Init())
        return stops;
    for (int i = 0; i < rounds; i++) {
        tablet.Start();
        // Stopped at a different moment of the reader's wait each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 37 * (i % 7)));
        bigtime_t start = system_time();
        tablet.Stop();
        stops.push_back(system_time() - start);
    }
    return stops;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else {
            fprintf(stderr, "usage: usb_latency [--seconds S]\n");
            return 64;
        }
    }
    if (!(seconds > 0))
        seconds = 10;

    BenchScratch scratch("port = usb\n");
    const size_t count = static_cast<size_t>(seconds * sim::kMaxReportRate);
    std::vector<sim::UsbSample> samples;
    std::map<std::pair<long, long>, size_t> bySample;
    for (size_t i = 0; i < count; i++) {
        samples.push_back(sample_at(i));
        bySample[{samples.back().x, samples.back().y}] = i;
    }

    host::start_signal_thread();  // before the tablet's thread
    sim::UsbTablet tablet;
    std::mutex lock;
    std::vector<bigtime_t> queued(count, -1);
    std::vector<bigtime_t> built(count, -1), held(count, -1);
    tablet.SetReportHook([&](const sim::UsbReportEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        if (event.sequence < count)
            queued[event.sequence] = event.queued;
    });
    tablet.SetPath(samples);
    if (tablet.Publish("/dev/bus/usb/0/1") != B_OK) {
        fprintf(stderr, "cannot plug the simulated tablet in under %s\n", scratch.root.c_str());
        return 1;
    }

    host::RunOptions options;
    options.addonPath = QUORVANE_ADDON;
    options.seconds = seconds + 10;  // detection's two seconds, and room to spare
    options.observe = [&](const BMessage& message) {
        bigtime_t now = system_time();
        if (message.what != B_MOUSE_MOVED)
            return;
        auto found = bySample.find(units(message));
        if (found == bySample.end())
            return;
        int64 when = 0;
        message.FindInt64("when", &when);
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
    std::ostream discard(nullptr);
    int status = host::run_events(options, discard, std::cerr);
    finished = true;
    stopper.join();
    tablet.SetReportHook(nullptr);
    if (status != 0) {
        fprintf(stderr, "the host ended with %d\n", status);
        return status;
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
    printf("USB path, %zu reports at up to %.0f a second, %zu of them decoded into a message\n",
           sent, sim::kMaxReportRate, toHeld.size());
    print_row("report queued -> message built (\"when\")", toBuilt);
    print_row("report queued -> message held by the host", toHeld);

    tablet.Remove();
    print_row("Stop on an idle tablet", idle_stops(20));
    return 0;
}
