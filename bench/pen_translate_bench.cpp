// What quorvane run adds to each pointer message: reading its fields and translating it
// to evdev frames (the writer thread's work before the write), the desktop's settings
// applied and the hand-off to that thread (the run loop's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "desktop/DesktopMapping.h"
#include "desktop/PenForwarder.h"
#include "desktop/PenTranslator.h"

namespace {

// A stroke as the add-on sends it: press, moves with pressure, release; and so on.
std::vector<BMessage> stroke() {
    std::vector<BMessage> messages;
    for (int i = 0; i < 100; i++) {
        uint32 what = i % 50 == 0 ? B_MOUSE_DOWN : i % 50 == 49 ? B_MOUSE_UP : B_MOUSE_MOVED;
        BMessage m(what);
        m.AddInt64("when", i * 10000);
        m.AddInt32("buttons", what == B_MOUSE_UP ? 0 : 1);
        float x = 0.2f + 0.005f * static_cast<float>(i);
        m.AddFloat("x", x);
        m.AddFloat("y", 0.5f);
        m.AddFloat("be:tablet_x", x);
        m.AddFloat("be:tablet_y", 0.5f);
        m.AddFloat("be:tablet_tilt_x", 0);
        m.AddFloat("be:tablet_tilt_y", 0);
        m.AddFloat("be:tablet_pressure", 0.3f + 0.005f * static_cast<float>(i % 50));
        m.AddInt32("modifiers", 0);
        messages.push_back(m);
    }
    return messages;
}

void BM_TranslateMessage(benchmark::State& state) {
    std::vector<BMessage> messages = stroke();
    host::PenTranslator translator;
    std::vector<host::EvdevEvent> events;
    bigtime_t now = 0;
    size_t i = 0, written = 0;
    for (auto _ : state) {
        events.clear();
        translator.Translate(host::pen_message(messages[i]), now += 10000, &events);
        written += events.size();
        benchmark::DoNotOptimize(events.data());
        i = (i + 1) % messages.size();
    }
    state.counters["events_per_message"] =
        static_cast<double>(written) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TranslateMessage);

// The desktop's settings on the way, as run applies them to every message before the
// hand-off: rotation, an area and a curve that is no straight line (the bisection).
void BM_DesktopMapping(benchmark::State& state) {
    std::vector<BMessage> messages = stroke();
    DesktopSettings settings;
    settings.rotation = 180;
    const float area[4] = {0.1f, 0.1f, 0.9f, 0.9f}, curve[4] = {0, 0.6f, 0.4f, 1};
    std::copy(area, area + 4, settings.area);
    std::copy(curve, curve + 4, settings.curve);
    host::DesktopMapping mapping(settings);
    size_t i = 0;
    for (auto _ : state) {
        BMessage mapped = mapping.Apply(messages[i]);
        benchmark::DoNotOptimize(&mapped);
        i = (i + 1) % messages.size();
    }
}
BENCHMARK(BM_DesktopMapping);

class DiscardingWriter : public host::EventWriter {
public:
    bool Write(const std::vector<host::EvdevEvent>&) override { return true; }
};

// The run loop's part: a lock, a few fields copied, a wake-up. The queue is bounded, so
// what the writer thread has not taken yet is dropped rather than waited for.
void BM_HandOff(benchmark::State& state) {
    std::vector<BMessage> messages = stroke();
    std::vector<host::PenMessage> pens;
    for (const BMessage& message : messages)
        pens.push_back(host::pen_message(message));
    DiscardingWriter writer;
    host::PenForwarder forwarder(&writer);
    forwarder.Start();
    size_t i = 0;
    for (auto _ : state) {
        forwarder.Deliver(pens[i], messages[i]);
        i = (i + 1) % messages.size();
    }
    forwarder.Stop();
    state.counters["dropped"] = static_cast<double>(forwarder.Dropped());
}
BENCHMARK(BM_HandOff);

}  // namespace

BENCHMARK_MAIN();
