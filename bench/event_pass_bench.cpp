// One event-loop pass that builds and hands over a move message; and how long the
// device's Stop takes while the event thread sits in the longest pause, or, woken by
// reports, waits for one.
#include <benchmark/benchmark.h>

#include <InputServerDevice.h>
#include <platform/InputServer.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Tablet.h"
#include "TabletDevice.h"
#include "bench_scratch.h"

namespace {

// A tablet whose pen moves every pass, so every pass sends a message.
class MovingTablet : public Tablet {
public:
    MovingTablet() : Tablet("bench") {}
    int32 Update() override {
        fX = fX >= 0.9f ? 0.1f : fX + 0.001f;
        return 0;
    }
    BPoint Point() override { return BPoint(fX, 0.5f); }
    BPoint Tilt() override { return B_ORIGIN; }
    int32 Buttons() override { return 1; }
    float Threshold() override { return 0.15f; }
    float Pressure() override { return 0.6f; }

private:
    float fX = 0.1f;
};

class DiscardingServer : public platform::InputServer {
public:
    status_t RegisterDevices(BInputServerDevice*, input_device_ref**) override { return B_OK; }
    status_t EnqueueMessage(BInputServerDevice*, BMessage* message) override {
        delete message;
        count++;
        return B_OK;
    }
    int64 count = 0;
};

void BM_EventPassWithMessage(benchmark::State& state) {
    MovingTablet tablet;
    DiscardingServer server;
    platform::set_input_server(&server);
    STabletDevice::fTablet = &tablet;
    BInputServerDevice device;
    EventState events;
    for (auto _ : state)
        STabletDevice::EventPass(&device, events);
    state.counters["messages_per_pass"] =
        static_cast<double>(server.count) / static_cast<double>(state.iterations());
    platform::set_input_server(nullptr);
    STabletDevice::fTablet = nullptr;
}
BENCHMARK(BM_EventPassWithMessage);

// A tablet that never changes; it counts the passes made over it.
class IdleTablet : public Tablet {
public:
    IdleTablet() : Tablet("idle") {}
    int32 Update() override {
        passes++;
        return 0;
    }
    std::atomic<int64> passes{0};
};

// Each round starts the device over the settings given, lets the event thread make its
// first pass and go to sleep, then times Stop.
void time_stops(benchmark::State& state, const char* settings) {
    platform::PrivateDir scratch("bench");
    use_for_bench(scratch, settings);  // no tablet on the default port
    DiscardingServer server;
    platform::set_input_server(&server);
    {
        STabletDevice device;
        auto* tablet = new IdleTablet();
        delete STabletDevice::fTablet;
        STabletDevice::fTablet = tablet;
        STabletDevice::fValid = true;
        for (auto _ : state) {
            int64 before = tablet->passes.load();
            device.Start("Tablet Device", nullptr);
            while (tablet->passes.load() == before)
                std::this_thread::yield();
            auto start = std::chrono::steady_clock::now();
            device.Stop("Tablet Device", nullptr);
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        STabletDevice::fValid = false;
    }
    platform::set_input_server(nullptr);
}

// The event thread in the pause of the longest snooze (one second).
void BM_StopDuringTheLongestPause(benchmark::State& state) {
    time_stops(state, "snooze = 1000000\n");
}
BENCHMARK(BM_StopDuringTheLongestPause)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Woken by reports (wake = report): the event thread, with no report, sleeps without a
// timeout after its first pass until Stop wakes it.
void BM_StopWhileWaitingForAReport(benchmark::State& state) {
    time_stops(state, "wake = report\n");
}
BENCHMARK(BM_StopWhileWaitingForAReport)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
