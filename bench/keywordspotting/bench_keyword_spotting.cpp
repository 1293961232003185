// What keyword spotting costs besides its models. A minute of scripted audio
// (five 15 s windows) is spotted for a 100-term vocabulary on the CTC fixture
// models; each iteration also runs the same five mel and encoder predictions
// bare, so the spotter's own work (log-softmax, trimming, merging the windows
// and one word-spotting search per term) is the difference, reported as its
// share of the whole. The fixture models are far cheaper than real ones, so
// the share is an upper bound of what real models leave to the spotter.
// Beside it: the detection step alone over the minute's matrix, and one
// constrained search of a 10-token keyword over 188 frames against a bare
// read of the same cells.
// Run on two cores: taskset -c 0,1 bench_keyword_spotting
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "Sonavex/vocabulary/CtcDPAlgorithm.h"
#include "Sonavex/vocabulary/CtcKeywordSpotter.h"
#include "platform/dsp/HalfFloat.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

using namespace sonavex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMinute = 60 * 16000;
constexpr int kBlank = 40;

const CtcModels& models() {
    static const CtcModels loaded =
        CtcModels::loadDirect(wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml"), CtcModelVariant::ctc110m);
    return loaded;
}

// A token on every fourth frame.
const std::vector<float>& scriptedMinute() {
    static const std::vector<float> samples = [] {
        std::vector<wrenly_test::ScriptedFrame> frames(kMinute / wrenly_test::kSamplesPerFrame);
        for (std::size_t f = 2; f < frames.size(); f += 4) frames[f] = {static_cast<int>(f % 40), 0, 0.9f};
        auto audio = wrenly_test::scriptedAudio(frames);
        audio.resize(kMinute);
        return audio;
    }();
    return samples;
}

// 100 terms of 2 to 8 tokens.
const CustomVocabularyContext& vocabulary() {
    static const CustomVocabularyContext context = [] {
        std::mt19937 random(7);
        CustomVocabularyContext built;
        for (int i = 0; i < 100; ++i) {
            std::vector<int> ids(2 + static_cast<std::size_t>(i % 7));
            for (int& id : ids) id = static_cast<int>(random() % kBlank);
            built.terms.emplace_back("term " + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, ids);
        }
        return built;
    }();
    return context;
}

platform::MLMultiArray int32Scalar(std::int32_t value) {
    platform::MLMultiArray array({1}, platform::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

// The mel and encoder predictions of the spotter's windows, with nothing else.
void predictWindows(const std::vector<float>& samples) {
    const std::size_t window = CtcKeywordSpotter::maxModelSamples;
    const std::size_t stride = window - CtcKeywordSpotter::chunkOverlapSamples;
    platform::MLMultiArray one({1, 1, 1, 1}, platform::MLMultiArrayDataType::float16);
    one.data<std::uint16_t>()[0] = platform::floatToHalf(1.0f);
    for (std::size_t start = 0;; start += stride) {
        const std::size_t count = std::min(window, samples.size() - start);
        platform::MLMultiArray audio({static_cast<std::int64_t>(window)}, platform::MLMultiArrayDataType::float32);
        std::memcpy(audio.data<float>(), samples.data() + start, count * sizeof(float));
        const auto mel = models().melSpectrogram.prediction(platform::MLDictionaryFeatureProvider{
            {"audio", audio}, {"audio_length", int32Scalar(static_cast<std::int32_t>(count))}});
        const auto encoded = models().encoder.prediction(platform::MLDictionaryFeatureProvider{
            {"melspectrogram_features", *mel.multiArrayValue("melspectrogram_features")},
            {"mel_length", *mel.multiArrayValue("mel_length")},
            {"input_1", one}});
        benchmark::DoNotOptimize(encoded.multiArrayValue("ctc_head_raw_output"));
        if (start + window >= samples.size()) break;
    }
}

void BM_SpotMinuteWithHundredTerms(benchmark::State& state) {
    const CtcKeywordSpotter spotter(models(), kBlank);
    const auto& samples = scriptedMinute();
    double spotting = 0;
    double predicting = 0;
    std::size_t detections = 0;
    bool spotFirst = true;
    for (auto _ : state) {
        // Alternating the order keeps warm caches from favouring either side.
        const auto bare = [&] {
            const auto start = Clock::now();
            predictWindows(samples);
            predicting += std::chrono::duration<double>(Clock::now() - start).count();
        };
        if (!spotFirst) bare();
        const auto spotStart = Clock::now();
        const auto result = spotter.spotKeywordsWithLogProbs(samples, vocabulary());
        const double spotSeconds = std::chrono::duration<double>(Clock::now() - spotStart).count();
        if (spotFirst) bare();
        spotFirst = !spotFirst;
        spotting += spotSeconds;
        detections = result.detections.size();
        state.SetIterationTime(spotSeconds);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["predictions_ms"] = predicting / iterations * 1e3;
    state.counters["rest_ms"] = (spotting - predicting) / iterations * 1e3;
    state.counters["rest_share"] = (spotting - predicting) / spotting;
    state.counters["detections"] = static_cast<double>(detections);
}
BENCHMARK(BM_SpotMinuteWithHundredTerms)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The detection step alone: 100 word-spotting searches over the minute's frames.
void BM_DetectHundredTermsOnMinuteMatrix(benchmark::State& state) {
    const CtcKeywordSpotter spotter(models(), kBlank);
    const auto computed = spotter.computeLogProbsChunked(scriptedMinute());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            spotter.spotKeywordsFromLogProbs(computed.logProbs, computed.frameDuration, vocabulary()));
    }
    state.counters["frames"] = computed.totalFrames;
}
BENCHMARK(BM_DetectHundredTermsOnMinuteMatrix)->Unit(benchmark::kMicrosecond);

// 188 frames of a 1025-token vocabulary, as one window of the real models gives.
const std::vector<std::vector<float>>& windowFrames() {
    static const std::vector<std::vector<float>> frames = [] {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> logProb(-20.0f, 0.0f);
        std::vector<std::vector<float>> built(188, std::vector<float>(1025));
        for (auto& frame : built) {
            for (float& value : frame) value = logProb(random);
        }
        return built;
    }();
    return frames;
}

const std::vector<int> kTenTokens = {17, 402, 9, 999, 250, 3, 777, 64, 512, 1000};

void BM_WordSpotConstrained188Frames10Tokens(benchmark::State& state) {
    const auto& frames = windowFrames();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CtcDPAlgorithm::ctcWordSpotConstrained(frames, kTenTokens, 0, 188));
    }
}
BENCHMARK(BM_WordSpotConstrained188Frames10Tokens)->Unit(benchmark::kMicrosecond);

// Baseline: reading the 188 x 10 cells the search reads, summing them.
void BM_ReadSameCellsBare(benchmark::State& state) {
    const auto& frames = windowFrames();
    for (auto _ : state) {
        float sum = 0;
        for (const auto& frame : frames) {
            for (const int token : kTenTokens) sum += frame[static_cast<std::size_t>(token)];
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ReadSameCellsBare)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
