// How long it takes from plug to pen, each beside its floor in the same run:
//   serial   Tablet::Init on a simulated tablet answering at 9600 baud, per family,
//            beside the time the detection's bytes take on the line (commands and
//            answers, 10 bits a byte)
//   switch   a port switch as the device makes it: the running tablet stopped and
//            deleted, a new one on another line detected and started, beside the
//            line time of its bytes ("SP", detection, "ST")
//   usb      Tablet::Init with a simulated USB tablet plugged in, beside the USB
//            roster's own scan of the same bus (start, the tablet reported, stop)
// Usage: startup [serial|switch|usb|all] [--rounds N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <OS.h>
#include <platform/Clock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SerialTablet.h"
#include "Tablet.h"
#include "TabletRoster.h"
#include "UsbTablet.h"
#include "bench_scratch.h"

namespace {

constexpr double kBytesPerSecond = 960;  // 9600 baud, 10 bits a byte

double ms(bigtime_t us) {
    return static_cast<double>(us) / 1000.0;
}

void print_times(const char* what, std::vector<bigtime_t> times, double floorMs) {
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        printf("  %-34s no round succeeded\n", what);
        return;
    }
    double p50 = ms(times[times.size() / 2]);
    printf("  %-34s p50 %7.1f ms  max %7.1f ms   floor %6.1f ms   %.2fx the floor (n=%zu)\n", what,
           p50, ms(times.back()), floorMs, floorMs > 0 ? p50 / floorMs : 0.0, times.size());
}

// The line time of what detection sends and hears from a tablet of the family.
double detection_floor_ms(const sim::SerialFamily& family) {
    size_t bytes = strlen("SP\r") + strlen("~#\r") + strlen(family.identification) + 1;
    if (family.answersRange)
        bytes += strlen("~C\r") + strlen("~C10206,07422\r");
    else
        bytes += strlen("ZF0\r");
    return 1000.0 * static_cast<double>(bytes) / kBytesPerSecond;
}

void serial(int rounds) {
    printf("Serial detection, Tablet::Init at 9600 baud, %d rounds a family\n", rounds);
    for (const sim::SerialFamily* family : sim::kSerialFamilies) {
        std::vector<bigtime_t> times;
        for (int i = 0; i < rounds; i++) {
            sim::SerialTablet tablet(*family);
            if (!tablet.IsValid())
                break;
            Tablet driver(tablet.SlavePath().c_str());
            bigtime_t start = platform::monotonic_time();
            bool found = driver.Init();
            bigtime_t took = platform::monotonic_time() - start;
            if (found)
                times.push_back(took);
        }
        print_times(family->name, times, detection_floor_ms(*family));
    }
}

void port_switch(int rounds) {
    printf("Port switch between two simulated UD tablets at 9600 baud, %d rounds\n", rounds);
    sim::PenSample hover;
    hover.x = 1000;
    hover.y = 1000;
    std::vector<sim::PenSample> path = sim::PenPath().Hold(hover, 1).Samples();
    sim::SerialTablet a(sim::kUD), b(sim::kUD);
    if (!a.IsValid() || !b.IsValid()) {
        fprintf(stderr, "cannot make the simulated tablets\n");
        exit(1);
    }
    a.SetPath(path, sim::SerialTablet::PathEnd::kHold);
    b.SetPath(path, sim::SerialTablet::PathEnd::kHold);
    sim::SerialTablet* lines[] = {&a, &b};
    std::vector<bigtime_t> times;
    Tablet* running = new Tablet(a.SlavePath().c_str());
    if (!running->Init()) {
        fprintf(stderr, "no tablet on the first line\n");
        exit(1);
    }
    running->Start();
    for (int i = 0; i < rounds; i++) {
        sim::SerialTablet* next = lines[(i + 1) % 2];
        // Streaming when the switch comes, as a tablet in use is.
        snooze(50000);
        bigtime_t start = platform::monotonic_time();
        running->Stop();
        delete running;
        running = new Tablet(next->SlavePath().c_str());
        bool found = running->Init();
        running->Start();
        bigtime_t took = platform::monotonic_time() - start;
        if (found)
            times.push_back(took);
    }
    running->Stop();
    delete running;
    double floor = detection_floor_ms(sim::kUD) + 1000.0 * 6 / kBytesPerSecond;  // "SP", "ST"
    print_times("stop, detect, start", times, floor);
}

void usb(int rounds) {
    printf("USB detection, Tablet::Init with the simulated tablet plugged in, %d rounds\n", rounds);
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch);
    sim::UsbTablet tablet;
    if (tablet.Publish("/dev/bus/usb/0/1") != B_OK) {
        fprintf(stderr, "cannot plug the simulated tablet in\n");
        exit(1);
    }
    std::vector<bigtime_t> times, scans;
    for (int i = 0; i < rounds; i++) {
        bigtime_t start = platform::monotonic_time();
        {
            Roster roster;
            roster.Start();
            char location[Roster::kMaxText + 1], product[Roster::kMaxText + 1];
            if (roster.Found(location, product))
                scans.push_back(platform::monotonic_time() - start);
            roster.Stop();
        }
        Tablet driver("usb");
        start = platform::monotonic_time();
        bool found = driver.Init();
        bigtime_t took = platform::monotonic_time() - start;
        if (found)
            times.push_back(took);
    }
    std::sort(scans.begin(), scans.end());
    double floor = scans.empty() ? 0 : ms(scans[scans.size() / 2]);
    print_times("Init, tablet found and configured", times, floor);
    printf(
        "  (floor: the roster's scan until the tablet is reported, p50; with no tablet\n"
        "   Init waits the whole 2 s)\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = "all";
    int rounds = 10;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, atoi(argv[++i]));
        } else if (argv[i][0] != '-' &&
                   (strcmp(argv[i], "serial") == 0 || strcmp(argv[i], "switch") == 0 ||
                    strcmp(argv[i], "usb") == 0 || strcmp(argv[i], "all") == 0)) {
            what = argv[i];
        } else {
            fprintf(stderr, "usage: startup [serial|switch|usb|all] [--rounds N]\n");
            return 64;
        }
    }
    if (what == "serial" || what == "all")
        serial(rounds);
    if (what == "switch" || what == "all")
        port_switch(rounds);
    if (what == "usb" || what == "all")
        usb(rounds);
    return 0;
}
