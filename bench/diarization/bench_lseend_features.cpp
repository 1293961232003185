// An hour of 8 kHz audio through the LS-EEND streaming feature extractor in
// 0.1 s pushes, beside one bare spectrogram call over the same hour (the
// least the front end can cost), with the resident memory after 10, 30 and
// 60 minutes of stream: it must stay flat.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Sonavex/diarization/lseend/LSEENDStreamingFeatureExtractor.h"
#include "bench/support/ProcessMemory.h"
#include "tests/Sonavex/diarization/lseend/LSEENDMetadataSupport.h"

using namespace sonavex;

namespace {

constexpr int sampleRate = 8000;
constexpr int hourSeconds = 3600;
constexpr std::size_t pushSamples = sampleRate / 10;

using benchsupport::residentMiB;

// The published models' front end: window 200, hop 80, FFT 256, 23 bands, context 7, subsampling 10.
LSEENDModelMetadata publishedMetadata() {
    return lseendtest::metadataWith();
}

// One minute of a gliding tone over noise; the hour repeats it.
std::vector<float> oneMinute() {
    std::vector<float> audio(static_cast<std::size_t>(sampleRate) * 60);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / sampleRate;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * (200 + 30 * t) * t) +
                                      ((state >> 8) / 16777216.0 - 0.5) * 0.05);
    }
    return audio;
}

void BM_StreamingExtractorOneHour(benchmark::State& state) {
    const std::vector<float> minute = oneMinute();
    const std::size_t pushesPerMinute = minute.size() / pushSamples;
    for (auto _ : state) {
        LSEENDStreamingFeatureExtractor extractor(publishedMetadata());
        std::int64_t rows = 0;
        for (int m = 1; m <= 60; ++m) {
            for (std::size_t p = 0; p < pushesPerMinute; ++p)
                rows += extractor.pushAudio(std::span(minute).subspan(p * pushSamples, pushSamples)).rows();
            if (m == 10 || m == 30 || m == 60) {
                state.PauseTiming();
                state.counters["rss_MiB_at_" + std::to_string(m) + "_min"] = residentMiB();
                state.ResumeTiming();
            }
        }
        rows += extractor.finalize().rows();
        benchmark::DoNotOptimize(rows);
        state.counters["model_frames"] = static_cast<double>(rows);
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(
        static_cast<double>(hourSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamingExtractorOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_BareSpectrogramOneHour(benchmark::State& state) {
    const std::vector<float> minute = oneMinute();
    std::vector<float> hour;
    hour.reserve(minute.size() * 60);
    for (int m = 0; m < 60; ++m) hour.insert(hour.end(), minute.begin(), minute.end());
    const LSEENDFeatureConfig config(publishedMetadata());
    const auto spectrogram = makeLSEENDSpectrogram(config);
    for (auto _ : state) {
        const auto result = spectrogram->computeFlatTransposed(hour, 0.0f, PaddingMode::center);
        benchmark::DoNotOptimize(result.mel.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(
        static_cast<double>(hourSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareSpectrogramOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
