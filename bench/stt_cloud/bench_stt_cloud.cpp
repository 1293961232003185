// The cost the cloud recogniser adds to every captured buffer when the sound
// card runs at another rate than the service expects: resampling one 10 ms
// buffer of the capture to 16 kHz. It runs on the capture thread, so it must
// stay far below the buffer's own 10 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "stt/cloud/MonoStreamResampler.h"

static void ResampleTenMillisecondBuffer(benchmark::State& state) {
    const double captureRate = static_cast<double>(state.range(0));
    const auto frames = static_cast<std::size_t>(captureRate / 100);
    std::vector<float> buffer(frames);
    for (std::size_t i = 0; i < frames; ++i)
        buffer[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / captureRate));
    rilo::MonoStreamResampler resampler(captureRate, 16000);
    for (auto _ : state) {
        auto output = resampler.process(buffer);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(ResampleTenMillisecondBuffer)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
