// One Kokoro chunk on the fixture models, 5 s and 15 s variants: the whole
// chunk call, the bare model prediction on the same inputs, and our own work
// around it (noise drawn and halved, inputs filled, audio copied out); and
// the source noise beside a bare loop filling the same floats from the same
// generator.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Sonavex/tts/TtsModels.h"
#include "Sonavex/tts/kokoro/KokoroChunkInference.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "platform/ml/MLModel.h"

namespace {

namespace Kokoro = sonavex::KokoroSynthesizer;
using Variant = sonavex::ModelNames::TTS::Variant;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

struct Fixture {
    std::shared_ptr<sonavex::KokoroModelCache> cache = std::make_shared<sonavex::KokoroModelCache>();
    std::map<Variant, platform::MLModel> models;
    Fixture() {
        const auto folder = std::filesystem::path(WRENLY_BINARY_DIR) / "fixtures" / "models" / "kokoro";
        models.emplace(Variant::fiveSecond, platform::MLModel::load(folder / "kokoro_21_5s.mlmodelc"));
        models.emplace(Variant::fifteenSecond, platform::MLModel::load(folder / "kokoro_21_15s.mlmodelc"));
        cache->registerPreloadedModels(sonavex::TtsModels(models));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

Variant variantOf(const benchmark::State& state) {
    return state.range(0) == 5 ? Variant::fiveSecond : Variant::fifteenSecond;
}
std::int64_t tokensOf(Variant variant) {
    return variant == Variant::fiveSecond ? 124 : 510;
}
std::int64_t framesOf(Variant variant) {
    return variant == Variant::fiveSecond ? Kokoro::shortNoiseFrames : Kokoro::longNoiseFrames;
}
const std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0};

void BM_KokoroChunkWhole(benchmark::State& state) {
    const Variant variant = variantOf(state);
    const std::vector<float> reference(256, 0.1f);
    auto call = [&] {
        return Kokoro::withModelCache(fixture().cache, [&] {
            return Kokoro::synthesizeChunk(sonavex::TextChunk{}, ids, variant, tokensOf(variant), reference);
        });
    };
    // The first prediction of a program compiles it; later chunks never pay that.
    benchmark::DoNotOptimize(call());
    for (auto _ : state) benchmark::DoNotOptimize(call());
}
BENCHMARK(BM_KokoroChunkWhole)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);

// Inputs made once; only the prediction is timed.
void BM_KokoroChunkModelCallOnly(benchmark::State& state) {
    const Variant variant = variantOf(state);
    const std::int64_t tokens = tokensOf(variant);
    MLMultiArray inputIds({1, tokens}, MLMultiArrayDataType::int32);
    MLMultiArray mask({1, tokens}, MLMultiArrayDataType::int32);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        inputIds.setValue(static_cast<std::int64_t>(i), ids[i]);
        mask.setValue(static_cast<std::int64_t>(i), 1);
    }
    MLMultiArray reference({1, 256}, MLMultiArrayDataType::float32);
    MLMultiArray phases({1, 9}, MLMultiArrayDataType::float32);
    MLMultiArray noise({1, framesOf(variant), 9}, MLMultiArrayDataType::float16);
    Kokoro::fillSourceNoise(noise.data<std::uint16_t>(), static_cast<std::size_t>(noise.count()));
    const platform::MLDictionaryFeatureProvider input{{"input_ids", inputIds},
                                                      {"attention_mask", mask},
                                                      {"ref_s", reference},
                                                      {"random_phases", phases},
                                                      {"source_noise", noise}};
    const platform::MLModel& model = fixture().models.at(variant);
    benchmark::DoNotOptimize(model.prediction(input));
    for (auto _ : state) benchmark::DoNotOptimize(model.prediction(input));
}
BENCHMARK(BM_KokoroChunkModelCallOnly)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);

// Our own share of a chunk: noise, inputs and the audio copied out of a
// 15 s-sized output.
void BM_KokoroChunkOwnWork(benchmark::State& state) {
    const Variant variant = variantOf(state);
    const std::int64_t tokens = tokensOf(variant);
    MLMultiArray inputIds({1, tokens}, MLMultiArrayDataType::int32);
    MLMultiArray mask({1, tokens}, MLMultiArrayDataType::int32);
    MLMultiArray noise({1, framesOf(variant), 9}, MLMultiArrayDataType::float16);
    MLMultiArray audio({1, variant == Variant::fiveSecond ? 120000 : 360000}, MLMultiArrayDataType::float32);
    audio.setValue(1, 0.5);
    const platform::MLDictionaryFeatureProvider output{{"audio", audio}};
    for (auto _ : state) {
        Kokoro::fillSourceNoise(noise.data<std::uint16_t>(), static_cast<std::size_t>(noise.count()));
        std::fill_n(inputIds.data<std::int32_t>(), tokens, 0);
        std::copy(ids.begin(), ids.end(), inputIds.data<std::int32_t>());
        std::fill_n(mask.data<std::int32_t>(), tokens, 0);
        std::fill_n(mask.data<std::int32_t>(), ids.size(), 1);
        benchmark::DoNotOptimize(Kokoro::extractChunkAudio(output, variant));
    }
}
BENCHMARK(BM_KokoroChunkOwnWork)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond);

void BM_SourceNoiseHalf(benchmark::State& state) {
    std::vector<std::uint16_t> noise(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Kokoro::fillSourceNoise(noise.data(), noise.size());
        benchmark::DoNotOptimize(noise.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SourceNoiseHalf)->Arg(1080000)->Arg(3240000)->Unit(benchmark::kMillisecond);

// Baseline: the same generator filling 32-bit floats, no conversion.
void BM_SourceNoiseBareFloats(benchmark::State& state) {
    std::vector<float> noise(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Kokoro::SourceNoiseGenerator generator;
        for (float& value : noise) value = generator.nextUnit();
        benchmark::DoNotOptimize(noise.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SourceNoiseBareFloats)->Arg(1080000)->Arg(3240000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
