// Cost of live recognition over sliding windows against one batch
// transcription of the same minute of scripted audio, on the fixture models:
// the work done (decoded samples per streamed sample), the delay from a
// window's last sample to its update, and the most samples buffered at once.
// Run on two cores: taskset -c 0,1 bench_sliding_window
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "Sonavex/asr/AsrManager.h"
#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

using namespace sonavex;

namespace {

constexpr std::size_t kSecond = 16000;
constexpr std::size_t kMinute = 60 * kSecond;

const AsrModels& models() {
    static const AsrModels loaded =
        AsrModels::load(wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3"), std::nullopt, AsrModelVersion::v3);
    return loaded;
}

// A token on every tenth frame.
const std::vector<float>& scriptedMinute() {
    static const std::vector<float> samples = [] {
        std::vector<wrenly_test::ScriptedFrame> frames(kMinute / wrenly_test::kSamplesPerFrame);
        for (std::size_t f = 5; f < frames.size(); f += 10) frames[f] = {static_cast<int>(100 + f % 500), 1, 0.9f};
        return wrenly_test::scriptedAudio(frames);
    }();
    return samples;
}

// Forwards to an AsrManager and counts the samples it is asked to decode.
class CountingRecognizer final : public SlidingWindowBatchRecognizer {
public:
    CountingRecognizer(const ASRConfig& config, std::atomic<std::size_t>& decoded)
        : manager_(config), decoded_(decoded) {}
    void initialize(const AsrModels& set) override { manager_.initialize(set); }
    void initializeDecoderState(AudioSource source) override { manager_.initializeDecoderState(source); }
    AsrManager::ChunkResult transcribeChunk(std::span<const float> samples, AudioSource source,
                                            const std::vector<int>& previousTokens, bool isLastChunk,
                                            std::stop_token stop) override {
        decoded_ += samples.size();
        return manager_.transcribeChunk(samples, source, previousTokens, isLastChunk, std::move(stop));
    }
    std::string convertTokensToText(std::span<const int> tokens) const override {
        return manager_.convertTokensToText(tokens);
    }
    std::vector<TokenTiming> createTokenTimings(std::span<const int> tokens, std::span<const int> frames,
                                                std::span<const float> confidences) const override {
        return manager_.createTokenTimings(tokens, frames, confidences, {});
    }
    float calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> confidences) const override {
        return manager_.calculateConfidence(tokenCount, isEmpty, confidences);
    }

private:
    AsrManager manager_;
    std::atomic<std::size_t>& decoded_;
};

platform::AudioPCMBuffer secondOf(const std::vector<float>& samples, std::size_t index) {
    return platform::AudioPCMBuffer::fromInterleaved({16000.0, 1},
                                                     std::span<const float>(samples).subspan(index * kSecond, kSecond));
}

// The minute streamed in 1 s buffers as fast as they are taken, then finished.
void BM_SlidingWindowStreamingMinute(benchmark::State& state) {
    const std::vector<float>& samples = scriptedMinute();
    std::atomic<std::size_t> decoded{0};
    std::size_t peak = 0;
    for (auto _ : state) {
        decoded = 0;
        SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming(), [&decoded](const ASRConfig& config) {
            return std::make_unique<CountingRecognizer>(config, decoded);
        });
        manager.start(models(), AudioSource::microphone);
        for (std::size_t s = 0; s < 60; ++s) manager.streamAudio(secondOf(samples, s));
        benchmark::DoNotOptimize(manager.finish());
        peak = manager.peakBufferedSamples();
    }
    state.counters["decodedPerStreamedSample"] = static_cast<double>(decoded.load()) / kMinute;
    state.counters["peakBufferedSamples"] = static_cast<double>(peak);
    state.counters["audioSecondsPerSecond"] =
        benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlidingWindowStreamingMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same minute as one batch transcription.
void BM_BatchTranscribeMinute(benchmark::State& state) {
    const std::vector<float>& samples = scriptedMinute();
    AsrManager manager(SlidingWindowAsrConfig::streaming().asrConfig());
    manager.initialize(models());
    for (auto _ : state) benchmark::DoNotOptimize(manager.transcribe(samples, AudioSource::microphone));
    state.counters["audioSecondsPerSecond"] =
        benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchTranscribeMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from handing in the buffer that completes a window to that window's
// update, with buffers handed in one at a time after the previous update.
void BM_SlidingWindowUpdateDelay(benchmark::State& state) {
    const std::vector<float>& samples = scriptedMinute();
    // Under the streaming preset windows end at 13, 24, 35, 46 and 57 s.
    const std::size_t windowEnds[] = {13, 24, 35, 46, 57};
    double totalDelay = 0;
    double worstDelay = 0;
    std::size_t windows = 0;
    for (auto _ : state) {
        SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming());
        manager.start(models(), AudioSource::microphone);
        auto updates = manager.transcriptionUpdates();
        std::size_t streamed = 0;
        for (std::size_t end : windowEnds) {
            while (streamed + 1 < end) manager.streamAudio(secondOf(samples, streamed++));
            const auto handedIn = std::chrono::steady_clock::now();
            manager.streamAudio(secondOf(samples, streamed++));
            if (!updates->next(std::chrono::seconds(30))) state.SkipWithError("no update");
            const double delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - handedIn).count();
            totalDelay += delay;
            worstDelay = std::max(worstDelay, delay);
            ++windows;
        }
        manager.cancel();
    }
    state.counters["meanDelayMs"] = windows ? 1000.0 * totalDelay / static_cast<double>(windows) : 0.0;
    state.counters["worstDelayMs"] = 1000.0 * worstDelay;
}
BENCHMARK(BM_SlidingWindowUpdateDelay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
