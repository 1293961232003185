// The PocketTts model store and voice cloning against the generated fixture
// repository: a cold load (download from the local hub into a fresh base
// folder, then loading), a warm load from a filled cache beside loading the
// same four models bare, and cloning 30 s of audio beside the encoder call
// alone. The fixture models are tiny, so the figures show the store's and
// the cloner's own overhead rather than any real model's cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"
#include "Sonavex/tts/pockettts/PocketTtsVoiceCloner.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using sonavex::PocketTtsModelStore;
using sonavex::PocketTtsVoiceCloner;

namespace {

const char* const kRepository = "Talvenor/pocket-tts-coreml";
const char* const kModels[] = {"cond_step.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder.mlmodelc",
                               "mimi_decoder_v2.mlmodelc"};

fs::path fixtureRepository() {
    return wrenly_test::fixtureModelFolder("pockettts");
}

fs::path scratchFolder() {
    return platform::temporaryDirectory() / ("bench-pockettts-" + platform::Uuid().uuidString());
}

void BM_ColdLoadFromLocalHub(benchmark::State& state) {
    testsupport::LocalHub hub;
    hub.addFolder(kRepository, "", fixtureRepository());
    setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path base = scratchFolder();
        state.ResumeTiming();
        PocketTtsModelStore store(base);
        store.loadIfNeeded();
        state.PauseTiming();
        fs::remove_all(base);
        state.ResumeTiming();
    }
    unsetenv("REGISTRY_URL");
}
BENCHMARK(BM_ColdLoadFromLocalHub)->Unit(benchmark::kMillisecond);

// The warm store and its baseline read the same filled cache.
struct FilledCache {
    FilledCache() : base(scratchFolder()) {
        fs::create_directories(base / "Models" / "pocket-tts");
        fs::copy(fixtureRepository(), base / "Models" / "pocket-tts", fs::copy_options::recursive);
    }
    ~FilledCache() { fs::remove_all(base); }
    fs::path base;
};

void BM_WarmLoadFromCache(benchmark::State& state) {
    const FilledCache cache;
    for (auto _ : state) {
        PocketTtsModelStore store(cache.base);
        store.loadIfNeeded();
    }
}
BENCHMARK(BM_WarmLoadFromCache)->Unit(benchmark::kMillisecond);

void BM_BareLoadOfTheFourModels(benchmark::State& state) {
    const FilledCache cache;
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuAndGPU;
    for (auto _ : state) {
        for (const char* model : kModels)
            benchmark::DoNotOptimize(
                platform::MLModel::load(cache.base / "Models" / "pocket-tts" / model, configuration));
    }
}
BENCHMARK(BM_BareLoadOfTheFourModels)->Unit(benchmark::kMillisecond);

std::vector<float> thirtySeconds() {
    std::vector<float> samples(720000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 200) / 400.0f - 0.25f;
    return samples;
}

void BM_CloneThirtySeconds(benchmark::State& state) {
    const platform::MLModel encoder = platform::MLModel::load(fixtureRepository() / "mimi_encoder.mlmodelc");
    const std::vector<float> samples = thirtySeconds();
    for (auto _ : state) benchmark::DoNotOptimize(PocketTtsVoiceCloner::cloneVoice(samples, encoder));
}
BENCHMARK(BM_CloneThirtySeconds)->Unit(benchmark::kMillisecond);

void BM_EncoderCallAlone(benchmark::State& state) {
    const platform::MLModel encoder = platform::MLModel::load(fixtureRepository() / "mimi_encoder.mlmodelc");
    const std::vector<float> samples = thirtySeconds();
    const platform::MLMultiArray audio({1, 1, 720000}, platform::MLMultiArrayDataType::float32);
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.prediction(platform::MLDictionaryFeatureProvider{{"audio", audio}}));
}
BENCHMARK(BM_EncoderCallAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
