// How long Tablet::Stop takes on a real USB tablet, found through /dev/bus/usb and
// served by the usbfs driver: the reader waits in an interrupt transfer on a tablet
// that sends nothing, and Stop has to end it; for a polling reader, whose transfers
// the driver ends after 100 ms, and for one woken by reports (wake = report), whose
// transfer waits without a bound until Stop cancels it. Run where a tablet is plugged
// in (the test guest has one: tests/guest/usb runs this); prints figures, asserts
// nothing.
// Usage: usb_stop [--rounds N]
#include <OS.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "Tablet.h"

int main(int argc, char** argv) {
    int rounds = 20;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, atoi(argv[++i]));
        } else {
            fprintf(stderr, "usage: usb_stop [--rounds N]\n");
            return 64;
        }
    }

    Tablet tablet("usb");
    if (!tablet.Init()) {
        fprintf(stderr, "usb_stop: no USB tablet found\n");
        return 1;
    }
    printf("tablet: %s\n", tablet.Model());
    sem_id wake = create_sem(0, "reports");
    for (bool woken : {false, true}) {
        tablet.WakeOnReport(woken ? wake : -1);
        std::vector<bigtime_t> stops;
        for (int i = 0; i < rounds; i++) {
            tablet.Start();
            // Stopped at a different moment of the reader's wait each round.
            std::this_thread::sleep_for(std::chrono::milliseconds(120 + 37 * (i % 7)));
            bigtime_t start = system_time();
            tablet.Stop();
            stops.push_back(system_time() - start);
        }
        std::sort(stops.begin(), stops.end());
        bigtime_t total = 0;
        for (bigtime_t stop : stops)
            total += stop;
        printf(
            "Stop on an idle USB tablet, wake = %s: p50 %.1f ms, mean %.1f ms, max %.1f ms "
            "(n=%zu)\n",
            woken ? "report" : "poll", static_cast<double>(stops[(stops.size() - 1) / 2]) / 1000.0,
            static_cast<double>(total) / static_cast<double>(stops.size()) / 1000.0,
            static_cast<double>(stops.back()) / 1000.0, stops.size());
    }
    delete_sem(wake);
    return 0;
}
