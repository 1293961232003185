// One hour of 16 kHz speech-like audio through the voice-activity detector
// with the scripted fixture model, whose tensors have the real model's
// shapes: a whole array through processAudioSamples and the same audio as a
// stream of 4096-sample chunks through processStreamingChunk, each reported
// as speed against real time (rtfx: audio seconds per processing second),
// beside a bare loop that calls the model once per 4096 samples on prepared
// inputs (the difference is the detector's own work). The stream reports its
// resident memory every ten minutes, which must stay flat; a whole-array
// call keeps every chunk's state in its results, so it reports its peak.
// Run on two cores: taskset -c 0,1 build/bench/vad/bench_vad
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/vad/VadManager.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace {

using Clock = std::chrono::steady_clock;
using sonavex::VadManager;

constexpr int kHourSeconds = 3600;
constexpr std::int64_t kHourSamples = std::int64_t{kHourSeconds} * VadManager::sampleRate;

platform::MLModel fixtureModel() {
    return platform::MLModel::load(wrenly_test::fixtureModelFolder("silero-vad") /
                                   "silero-vad-unified-256ms-v6.0.0.mlmodelc");
}

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        double kilobytes = 0;
        std::string unit;
        if (key == "VmRSS:" && status >> kilobytes >> unit) return kilobytes / 1024.0;
    }
    return -1;
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// 2 s of voice-like tone with a syllable-rate swell, then 1.5 s of silence:
// long enough for every stretch of speech to end with an event.
float speechLikeSample(std::int64_t index) {
    const std::int64_t cycle = static_cast<std::int64_t>(3.5 * VadManager::sampleRate);
    const std::int64_t at = index % cycle;
    if (at >= 2 * VadManager::sampleRate) return 0.0f;
    const double t = static_cast<double>(at) / VadManager::sampleRate;
    const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 4.0 * t);
    return static_cast<float>(0.95 * swell * std::sin(2.0 * M_PI * 310.0 * t));
}

void BM_StreamOneHour(benchmark::State& state) {
    VadManager manager(sonavex::VadConfig::defaultConfig(), fixtureModel());
    std::vector<float> chunk(static_cast<std::size_t>(VadManager::chunkSize));
    const std::int64_t tenMinutes = std::int64_t{600} * VadManager::sampleRate;
    double seconds = 0;
    std::int64_t events = 0;
    std::vector<double> resident;
    for (auto _ : state) {
        sonavex::VadStreamState stream = manager.makeStreamState();
        for (std::int64_t sent = 0; sent < kHourSamples; sent += VadManager::chunkSize) {
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = speechLikeSample(sent + static_cast<std::int64_t>(i));
            const auto start = Clock::now();
            sonavex::VadStreamResult result = manager.processStreamingChunk(chunk, stream);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            stream = std::move(result.state);
            events += result.event ? 1 : 0;
            if ((sent + VadManager::chunkSize) / tenMinutes != sent / tenMinutes) resident.push_back(residentMiB());
        }
    }
    state.counters["rtfx"] = kHourSeconds / seconds;
    state.counters["us_per_chunk"] = 1e6 * seconds / std::ceil(static_cast<double>(kHourSamples) / 4096.0);
    state.counters["events"] = static_cast<double>(events);
    for (std::size_t k = 0; k < resident.size(); ++k)
        state.counters["rss_" + std::to_string((k + 1) * 10) + "min_MiB"] = resident[k];
}
BENCHMARK(BM_StreamOneHour)->Unit(benchmark::kSecond)->Iterations(1);

void BM_WholeArrayOfOneHour(benchmark::State& state) {
    VadManager manager(sonavex::VadConfig::defaultConfig(), fixtureModel());
    std::vector<float> hour(static_cast<std::size_t>(kHourSamples));
    for (std::int64_t i = 0; i < kHourSamples; ++i) hour[static_cast<std::size_t>(i)] = speechLikeSample(i);
    const double residentBefore = residentMiB();
    double seconds = 0;
    std::size_t chunks = 0;
    std::size_t voiced = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::vector<sonavex::VadResult> results = manager.processAudioSamples(hour);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        chunks = results.size();
        for (const auto& result : results) voiced += result.isVoiceActive ? 1 : 0;
    }
    state.counters["rtfx"] = kHourSeconds / seconds;
    state.counters["us_per_chunk"] = 1e6 * seconds / static_cast<double>(chunks);
    state.counters["voiced_chunks"] = static_cast<double>(voiced);
    state.counters["rss_before_MiB"] = residentBefore;
    state.counters["rss_peak_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_WholeArrayOfOneHour)->Unit(benchmark::kSecond)->Iterations(1);

// The model alone: one prediction per 4096 samples on inputs prepared once.
void BM_BareModelLoopForOneHour(benchmark::State& state) {
    const platform::MLModel model = fixtureModel();
    using platform::MLMultiArray;
    using platform::MLMultiArrayDataType;
    MLMultiArray audio({1, 4160}, MLMultiArrayDataType::float32);
    MLMultiArray hidden({1, 128}, MLMultiArrayDataType::float32);
    MLMultiArray cell({1, 128}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 4160; ++i) audio.data<float>()[i] = speechLikeSample(i);
    const std::int64_t chunks = (kHourSamples + VadManager::chunkSize - 1) / VadManager::chunkSize;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::int64_t k = 0; k < chunks; ++k) {
            const platform::MLDictionaryFeatureProvider inputs{
                {"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}};
            const auto outputs = model.prediction(inputs);
            benchmark::DoNotOptimize(outputs.multiArrayValue("vad_output")->value(0));
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["rtfx"] = kHourSeconds / seconds;
    state.counters["us_per_chunk"] = 1e6 * seconds / static_cast<double>(chunks);
}
BENCHMARK(BM_BareModelLoopForOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
