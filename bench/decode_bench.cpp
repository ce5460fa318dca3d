// Decoding cost per packet, for both report forms.
#include <benchmark/benchmark.h>

#include "Position.h"

namespace {

void BM_DecodeSerial(benchmark::State& state) {
    const uint8 packet[8] = {0xE0, 0x01, 0x02, 0x08, 0x03, 0x04, 0x3F, 0};
    const uint32 type = static_cast<uint32>(state.range(0));
    // Outlives the loop, so each decode starts from what the previous one left in it.
    tablet_position position;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convertpositiontostruct(packet, position, type));
        // Makes pending stores to position count as observed, so they can't be dropped as dead.
        benchmark::ClobberMemory();
    }
}
// Each Arg is timed as a run of its own, over the same bytes.
BENCHMARK(BM_DecodeSerial)->Arg(TABLET_UD)->Arg(TABLET_GRAPHIRE);

void BM_DecodeUsb(benchmark::State& state) {
    uint8 packet[8] = {0x02, 0x90, 0x34, 0x02, 0x56, 0x01, 0x23, 0x01};
    tablet_position position;
    uint8 x = 0;
    for (auto _ : state) {
        // x wraps from 240 to 0, so sixteen values repeat and neighbouring packets still differ.
        packet[2] = x += 16;  // moves far enough to pass the jitter filter
        benchmark::DoNotOptimize(convertpositiontostruct(packet, position, TABLET_USB));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodeUsb);

}  // namespace

BENCHMARK_MAIN();
