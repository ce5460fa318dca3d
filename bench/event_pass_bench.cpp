// One event-loop pass that builds and hands over a move message.
#include <benchmark/benchmark.h>

#include <InputServerDevice.h>

#include "Tablet.h"
#include "TabletDevice.h"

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

}  // namespace

BENCHMARK_MAIN();
