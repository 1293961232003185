// The Sortformer diarizer end to end on the generated fixture model: an hour
// of two-voice audio streamed in 0.1 s pieces through the default preset with
// a bound on the timeline's stored frames, and ten minutes diarized as one
// recording. Reported: audio seconds per second (the real-time factor), the
// time from the piece that completes a chunk to its confirmed frames, the
// share of the time an equal number of bare model calls take, and resident
// memory after 10, 30 and 60 minutes of stream (flat after warm-up). The
// fixture model's own compute is tiny next to the real network's, so these
// figures are the pipeline's own cost: resampling, mel features, the memory
// update, the timeline, and filling and reading the model's arrays. Run
// pinned to two cores (taskset -c 0,1) after building fixture_models.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerDiarizer.h"
#include "bench/support/ProcessMemory.h"
#include "tests/fixtures/models/FixtureModels.h"

using namespace sonavex;

namespace {

constexpr int sampleRate = 16000;
constexpr std::size_t pieceSamples = sampleRate / 10;
using Clock = std::chrono::steady_clock;

using benchsupport::residentMiB;

std::filesystem::path modelFolder() {
    return wrenly_test::fixtureModelFolder("sortformer-tones") / "Sortformer_v2.1.mlmodelc";
}

// One minute of two voices taking turns (a low and a high tone over faint
// noise), with short pauses between turns; the hour repeats it.
std::vector<float> oneMinute() {
    std::vector<float> audio(static_cast<std::size_t>(sampleRate) * 60);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / sampleRate;
        const double inTurn = std::fmod(t, 7.0);
        const bool low = std::fmod(t, 14.0) < 7.0;
        const double voice = inTurn < 6.0 ? 0.8 * std::sin(2 * std::numbers::pi * (low ? 300.0 : 2000.0) * t) : 0.0;
        audio[i] = static_cast<float>(voice + ((noise >> 8) / 16777216.0 - 0.5) * 0.0002);
    }
    return audio;
}

DiarizerTimelineConfig boundedTimeline() {
    DiarizerTimelineConfig config = DiarizerTimelineConfig::sortformerDefault();
    config.maxStoredFrames = 5 * 60 * 25 / 2;  // five minutes of 80 ms frames
    return config;
}

// Seconds per bare runMainModel call with a full speaker cache and FIFO.
double bareModelCallSeconds(const SortformerModels& models) {
    const std::vector<float> chunk(112 * 128, 0.1F);
    const std::vector<float> spkcache(188 * 512, 0.2F);
    const std::vector<float> fifo(40 * 512, 0.3F);
    for (int i = 0; i < 5; ++i) (void)models.runMainModel(chunk, 112, spkcache, 188, fifo, 40);
    constexpr int calls = 300;
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(models.runMainModel(chunk, 112, spkcache, 188, fifo, 40));
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

void BM_SortformerStreamOneHour(benchmark::State& state) {
    const std::vector<float> minute = oneMinute();
    const std::size_t piecesPerMinute = minute.size() / pieceSamples;
    const SortformerModels models = SortformerModels::load(SortformerConfig::defaultConfig(), modelFolder());
    for (auto _ : state) {
        SortformerDiarizer diarizer(SortformerConfig::defaultConfig(), boundedTimeline());
        diarizer.initialize(models);
        std::vector<double> latencies;
        double streamed = 0;
        for (int m = 1; m <= 60; ++m) {
            for (std::size_t p = 0; p < piecesPerMinute; ++p) {
                const auto start = Clock::now();
                const auto update = diarizer.process(std::span(minute).subspan(p * pieceSamples, pieceSamples), {});
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                streamed += seconds;
                if (update) latencies.push_back(seconds);
            }
            if (m == 10 || m == 30 || m == 60) {
                state.PauseTiming();
                state.counters["rss_MiB_at_" + std::to_string(m) + "_min"] = residentMiB();
                state.ResumeTiming();
            }
        }
        (void)diarizer.finalizeSession();
        state.PauseTiming();
        std::sort(latencies.begin(), latencies.end());
        double sum = 0;
        for (const double latency : latencies) sum += latency;
        const auto chunks = static_cast<double>(diarizer.numFramesProcessed()) / 6.0;
        state.counters["realtime_factor"] = 3600.0 / streamed;
        state.counters["chunks"] = chunks;
        state.counters["confirm_ms_mean"] = 1e3 * sum / static_cast<double>(latencies.size());
        state.counters["confirm_ms_p99"] = 1e3 * latencies[latencies.size() * 99 / 100];
        state.counters["confirm_ms_max"] = 1e3 * latencies.back();
        state.counters["model_call_share"] = chunks * bareModelCallSeconds(models) / streamed;
        state.counters["timeline_frames_kept"] =
            static_cast<double>(diarizer.timeline()->finalizedPredictions().size() / 4);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortformerStreamOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SortformerProcessCompleteTenMinutes(benchmark::State& state) {
    const std::vector<float> minute = oneMinute();
    std::vector<float> audio;
    for (int m = 0; m < 10; ++m) audio.insert(audio.end(), minute.begin(), minute.end());
    const SortformerModels models = SortformerModels::load(SortformerConfig::defaultConfig(), modelFolder());
    SortformerDiarizer diarizer;
    diarizer.initialize(models);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(diarizer.processComplete(audio, std::nullopt, false, true, {}));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["realtime_factor"] = 600.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["model_call_share"] = static_cast<double>(diarizer.numFramesProcessed()) / 6.0 *
                                         bareModelCallSeconds(models) /
                                         (seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SortformerProcessCompleteTenMinutes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The bare model call alone, the floor under every chunk.
void BM_SortformerBareModelCall(benchmark::State& state) {
    const SortformerModels models = SortformerModels::load(SortformerConfig::defaultConfig(), modelFolder());
    for (auto _ : state) state.counters["call_ms"] = 1e3 * bareModelCallSeconds(models);
}
BENCHMARK(BM_SortformerBareModelCall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
