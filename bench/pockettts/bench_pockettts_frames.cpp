// PocketTts frame generation with the generated fixture models: a whole text
// synthesised (real-time factor), one frame through our step functions
// beside the same ten model calls made bare with prepared inputs (the
// difference is our own work), the prefill apart, and de-essing one second
// of audio beside a bare biquad loop. The fixture models are tiny, so the
// figures show our overhead rather than a real model's cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "Sonavex/tts/AudioPostProcessor.h"
#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizer.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizerContext.h"
#include "Sonavex/tts/pockettts/PocketTtsTextPreparation.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace fs = std::filesystem;
namespace synth = sonavex::PocketTtsSynthesizer;
using platform::MLDictionaryFeatureProvider;
using platform::MLModel;
using platform::MLMultiArray;

namespace {

fs::path repository() {
    return wrenly_test::fixtureModelFolder("pockettts");
}

MLModel model(const char* name) {
    return MLModel::load(repository() / name);
}

struct FilledCache {
    FilledCache() : base(platform::temporaryDirectory() / ("bench-pockettts-" + platform::Uuid().uuidString())) {
        fs::create_directories(base / "Models" / "pocket-tts");
        fs::copy(repository(), base / "Models" / "pocket-tts", fs::copy_options::recursive);
    }
    ~FilledCache() { fs::remove_all(base); }
    fs::path base;
};

void BM_SynthesizeText(benchmark::State& state) {
    const FilledCache cache;
    auto store = std::make_shared<sonavex::PocketTtsModelStore>(cache.base);
    store->loadIfNeeded();
    double audioSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const synth::SynthesisResult result = synth::withModelStore(store, [] {
            return synth::synthesize("The quick brown fox jumps over the lazy dog.", std::string("alba"), 0.7F, 1,
                                     true);
        });
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += static_cast<double>(result.samples.size()) / 24000.0;
    }
    state.counters["realTimeFactor"] = wallSeconds / audioSeconds;
}
BENCHMARK(BM_SynthesizeText)->Unit(benchmark::kMillisecond);

void BM_Prefill(benchmark::State& state) {
    const MLModel condStep = model("cond_step.mlmodelc");
    const sonavex::PocketTtsVoiceData voice{std::vector<float>(10 * 1024, 0.01F), 10};
    const std::vector<std::vector<float>> text(12, std::vector<float>(1024, 0.02F));
    for (auto _ : state) benchmark::DoNotOptimize(synth::prefillKVCache(voice, text, condStep));
    state.counters["condStepCalls"] = 22;
}
BENCHMARK(BM_Prefill)->Unit(benchmark::kMillisecond);

struct FrameModels {
    MLModel condStep = model("cond_step.mlmodelc");
    MLModel flowlm = model("flowlm_step.mlmodelc");
    MLModel flowDecoder = model("flow_decoder.mlmodelc");
    MLModel mimi = model("mimi_decoder_v2.mlmodelc");
};

// Bytes our code copies per frame: the NaN/previous-latent sequence (128),
// the flattened transformer output (4096), the latent into each of the eight
// flow-decoder calls and the Mimi call (9 × 128), the eight velocities read
// back (8 × 128), the audio read back (7680) and its join into the result
// (7680). The cache and Mimi state arrays are passed on by handle.
constexpr double copiedBytesPerFrame = 128 + 4096 + 9 * 128 + 8 * 128 + 7680 + 7680;

void BM_FrameThroughSteps(benchmark::State& state) {
    const FrameModels models;
    const sonavex::PocketTtsVoiceData voice{std::vector<float>(10 * 1024, 0.01F), 10};
    synth::KVCacheState cache = synth::prefillKVCache(voice, {}, models.condStep);
    synth::MimiState mimi = synth::loadMimiInitialState(repository());
    const MLMultiArray bos = synth::createBosEmbedding(std::vector<float>(32, 0.1F));
    MLMultiArray sequence = synth::createNaNSequence();
    sonavex::SeededRNG rng(1);
    for (auto _ : state) {
        const synth::FlowLMStepResult step = synth::runFlowLMStep(sequence, bos, cache, models.flowlm);
        const std::vector<float> latent = synth::flowDecode(step.transformerOut, 8, 0.7F, models.flowDecoder, rng);
        benchmark::DoNotOptimize(synth::runMimiDecoder(latent, mimi, models.mimi));
        sequence = synth::createSequenceFromLatent(latent);
        if (cache.positions[0].value(0) >= 500) {
            state.PauseTiming();
            cache = synth::prefillKVCache(voice, {}, models.condStep);
            state.ResumeTiming();
        }
    }
    state.counters["copiedBytesPerFrame"] = copiedBytesPerFrame;
}
BENCHMARK(BM_FrameThroughSteps)->Unit(benchmark::kMillisecond);

// The same ten predictions per frame with inputs prepared once.
void BM_FrameBareModelCalls(benchmark::State& state) {
    const FrameModels models;
    const synth::KVCacheState cache = synth::emptyKVCacheState();
    MLDictionaryFeatureProvider flowlmInputs;
    flowlmInputs.set("sequence", synth::createNaNSequence());
    flowlmInputs.set("bos_emb", synth::createBosEmbedding(std::vector<float>(32, 0.1F)));
    for (int k = 0; k < 6; ++k) {
        flowlmInputs.set("cache" + std::to_string(k), cache.caches[static_cast<std::size_t>(k)]);
        flowlmInputs.set("position" + std::to_string(k), cache.positions[static_cast<std::size_t>(k)]);
    }
    MLMultiArray flat({1, 1024}, platform::MLMultiArrayDataType::float32);
    flat.fillZero();
    MLMultiArray small({1, 32}, platform::MLMultiArrayDataType::float32);
    small.fillZero();
    MLMultiArray scalar({1, 1}, platform::MLMultiArrayDataType::float32);
    scalar.fillZero();
    const MLDictionaryFeatureProvider decoderInputs{
        {"transformer_out", flat}, {"latent", small}, {"s", scalar}, {"t", scalar}};
    MLDictionaryFeatureProvider mimiInputs;
    mimiInputs.set("latent", small);
    for (const auto& [name, tensor] : synth::loadMimiInitialState(repository()).tensors) mimiInputs.set(name, tensor);
    for (auto _ : state) {
        benchmark::DoNotOptimize(models.flowlm.prediction(flowlmInputs));
        for (int i = 0; i < 8; ++i) benchmark::DoNotOptimize(models.flowDecoder.prediction(decoderInputs));
        benchmark::DoNotOptimize(models.mimi.prediction(mimiInputs));
    }
}
BENCHMARK(BM_FrameBareModelCalls)->Unit(benchmark::kMillisecond);

std::vector<float> oneSecond() {
    std::vector<float> samples(24000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5F * std::sin(0.37F * static_cast<float>(i));
    return samples;
}

void BM_DeEssOneSecond(benchmark::State& state) {
    const std::vector<float> source = oneSecond();
    std::vector<float> samples;
    for (auto _ : state) {
        samples = source;
        sonavex::AudioPostProcessor::applyTtsPostProcessing(samples, 24000.0F, -3.0F, false);
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_DeEssOneSecond)->Unit(benchmark::kMicrosecond);

// One direct-form-I biquad over the same second: the bare filter cost.
void BM_BareBiquadOneSecond(benchmark::State& state) {
    const std::vector<float> source = oneSecond();
    std::vector<float> samples;
    const float b0 = 0.98F, b1 = -1.96F, b2 = 0.98F, a1 = -1.96F, a2 = 0.96F;
    for (auto _ : state) {
        samples = source;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& sample : samples) {
            const float y = b0 * sample + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = sample;
            y2 = y1;
            y1 = y;
            sample = y;
        }
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_BareBiquadOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
