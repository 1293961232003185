// One hour of 16 kHz audio through the chunked diarizer on the scripted
// fixture models (the real models' tensor shapes), fed as sixty one-minute
// calls on one manager with each call's start time, so speaker identities
// carry across calls as in a live meeting. Reports speed against real time
// (rtfx: audio seconds per processing second; above 1 is faster than real
// time), the same against a bare loop that runs the two models per chunk on
// prepared inputs (overhead_ratio: diarizer time over bare time; the rest is
// the diarizer's own work), and resident memory after every ten minutes,
// which must stay flat. The process pins itself to two cores.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/diarization/chunked/DiarizerManager.h"
#include "bench/support/ProcessMemory.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 16000;
constexpr int kCalls = 60;
constexpr std::int64_t kMinuteSamples = std::int64_t{60} * kSampleRate;
constexpr std::int64_t kChunkSamples = 160000;
constexpr std::int64_t kFrameSamples = 270;
constexpr std::int64_t kChunksPerMinute = kMinuteSamples / kChunkSamples;

sonavex::DiarizerModels fixtureModels() {
    const auto folder = wrenly_test::fixtureModelFolder("diarizer");
    return sonavex::DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc");
}

using benchsupport::residentMiB;

// A minute in which every ten-second chunk holds three local speakers taking
// turns (about three seconds each), the voices moving between local slots
// from chunk to chunk. The fixture models read each frame's winning class
// from its first seven samples and its voice from sample 10.
std::vector<float> scriptedMinute() {
    std::vector<float> minute(static_cast<std::size_t>(kMinuteSamples), 0.0f);
    constexpr int voices[3] = {1, 2, 4};
    for (std::int64_t chunk = 0; chunk < kChunksPerMinute; ++chunk) {
        for (std::int64_t frame = 0; frame < 589; ++frame) {
            const std::int64_t turn = frame / 190;
            if (turn > 2) continue;
            const std::int64_t localSpeaker = (turn + chunk) % 3;
            const std::int64_t start = chunk * kChunkSamples + frame * kFrameSamples;
            minute[static_cast<std::size_t>(start + 1 + localSpeaker)] = 1.0f;
            minute[static_cast<std::size_t>(start + 10)] = static_cast<float>(voices[turn]) / 100.0f;
        }
    }
    return minute;
}

void pinToTwoCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &pinned);
        ++taken;
    }
    sched_setaffinity(0, sizeof pinned, &pinned);
}

// The two models alone: per chunk, one segmentation run and one embedding
// run for each of the three local speakers, on inputs prepared once.
double bareModelSeconds(const sonavex::DiarizerModels& models, const std::vector<float>& minute) {
    using platform::MLMultiArray;
    using platform::MLMultiArrayDataType;
    MLMultiArray audio({1, 1, kChunkSamples}, MLMultiArrayDataType::float32);
    MLMultiArray waveform({3, kChunkSamples}, MLMultiArrayDataType::float32);
    MLMultiArray mask({3, 589}, MLMultiArrayDataType::float32);
    std::copy_n(minute.begin(), kChunkSamples, audio.data<float>());
    std::copy_n(minute.begin(), kChunkSamples, waveform.data<float>());
    std::fill_n(mask.data<float>(), 190, 1.0f);
    const auto start = Clock::now();
    for (std::int64_t chunk = 0; chunk < kCalls * kChunksPerMinute; ++chunk) {
        const auto segments =
            models.segmentationModel().prediction(platform::MLDictionaryFeatureProvider{{"audio", audio}});
        benchmark::DoNotOptimize(segments.multiArrayValue("segments")->value(0));
        for (int speaker = 0; speaker < 3; ++speaker) {
            const auto embedding = models.embeddingModel().prediction(
                platform::MLDictionaryFeatureProvider{{"waveform", waveform}, {"mask", mask}});
            benchmark::DoNotOptimize(embedding.multiArrayValue("embedding")->value(0));
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_OneHourAsSixtyOneMinuteCalls(benchmark::State& state) {
    const sonavex::DiarizerModels models = fixtureModels();
    const std::vector<float> minute = scriptedMinute();
    double diarizerSeconds = 0;
    double bareSeconds = 0;
    std::size_t segments = 0;
    std::size_t speakers = 0;
    std::vector<double> resident;
    for (auto _ : state) {
        sonavex::DiarizerManager manager;
        manager.initialize(models);
        for (int call = 0; call < kCalls; ++call) {
            const auto start = Clock::now();
            const sonavex::DiarizationResult result =
                manager.performCompleteDiarization(minute, kSampleRate, 60.0 * call);
            diarizerSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            segments += result.segments.size();
            if ((call + 1) % 10 == 0) resident.push_back(residentMiB());
        }
        speakers = manager.speakerManager().speakerCount();
        bareSeconds = bareModelSeconds(models, minute);
    }
    state.counters["rtfx"] = kCalls * 60.0 / diarizerSeconds;
    state.counters["bare_rtfx"] = kCalls * 60.0 / bareSeconds;
    state.counters["overhead_ratio"] = diarizerSeconds / bareSeconds;
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["speakers"] = static_cast<double>(speakers);
    for (std::size_t k = 0; k < resident.size(); ++k)
        state.counters["rss_" + std::to_string((k + 1) * 10) + "min_MiB"] = resident[k];
}
BENCHMARK(BM_OneHourAsSixtyOneMinuteCalls)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    pinToTwoCores();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
