// One chunk of the default Sortformer preset, on the generated fixture model:
// runMainModel (fill the six reused input arrays, predict, copy the outputs)
// beside a bare prediction of the same model with inputs built beforehand, so
// the ratio is the cost of filling the arrays and copying the outputs. The
// streaming update is measured on a full FIFO and cache twice: a chunk that
// only moves the FIFO along, and one whose overflow triggers the speaker-cache
// compression. Run after building the fixture_models target.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerModels.h"
#include "Sonavex/diarization/sortformer/SortformerStateUpdater.h"
#include "tests/fixtures/models/FixtureModels.h"

using namespace sonavex;

namespace {

const SortformerConfig& config() {
    return SortformerConfig::defaultConfig();
}

std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(0.0F, 1.0F);
    std::vector<float> values(count);
    for (float& v : values) v = value(generator);
    return values;
}

const SortformerModels& models() {
    static const SortformerModels instance =
        SortformerModels::load(config(), wrenly_test::fixtureModelFolder("sortformer") / "Sortformer_v2.1.mlmodelc");
    return instance;
}

void BM_RunMainModel(benchmark::State& state) {
    const std::vector<float> chunk = noise(112 * 128, 1);
    const std::vector<float> spkcache = noise(188 * 512, 2);
    const std::vector<float> fifo = noise(40 * 512, 3);
    // The program's first runs are its warm-up, not the chunk's cost.
    for (int i = 0; i < 3; ++i) (void)models().runMainModel(chunk, 112, spkcache, 188, fifo, 40);
    for (auto _ : state) benchmark::DoNotOptimize(models().runMainModel(chunk, 112, spkcache, 188, fifo, 40));
}
BENCHMARK(BM_RunMainModel)->Unit(benchmark::kMicrosecond);

void BM_BarePrediction(benchmark::State& state) {
    auto array = [](std::vector<std::int64_t> shape, unsigned seed) {
        platform::MLMultiArray result(shape, platform::MLMultiArrayDataType::float32);
        const std::vector<float> values = noise(static_cast<std::size_t>(result.count()), seed);
        std::copy(values.begin(), values.end(), result.data<float>());
        return result;
    };
    auto length = [](std::int32_t value) {
        platform::MLMultiArray result({1}, platform::MLMultiArrayDataType::int32);
        result.data<std::int32_t>()[0] = value;
        return result;
    };
    const platform::MLDictionaryFeatureProvider inputs{
        {"chunk", array({1, 112, 128}, 1)}, {"chunk_lengths", length(112)},   {"spkcache", array({1, 188, 512}, 2)},
        {"spkcache_lengths", length(188)},  {"fifo", array({1, 40, 512}, 3)}, {"fifo_lengths", length(40)},
    };
    for (int i = 0; i < 3; ++i) (void)models().mainModel().prediction(inputs);
    for (auto _ : state) benchmark::DoNotOptimize(models().mainModel().prediction(inputs));
}
BENCHMARK(BM_BarePrediction)->Unit(benchmark::kMicrosecond);

// A state with a full cache and `fifoFrames` FIFO frames; range 1 gives the
// FIFO 34 frames (the chunk fills it, nothing moves), range 0 gives 40 (the
// chunk overflows it and the cache is compressed).
void BM_StreamingUpdate(benchmark::State& state) {
    const bool compresses = state.range(0) == 0;
    const std::int64_t fifoFrames = compresses ? 40 : 34;
    const SortformerStateUpdater updater(config());
    SortformerStreamingState start(config());
    start.spkcache = noise(188 * 512, 4);
    start.spkcacheLength = 188;
    start.spkcachePreds = noise(188 * 4, 5);
    start.fifo = noise(static_cast<std::size_t>(fifoFrames * 512), 6);
    start.fifoLength = fifoFrames;
    start.fifoPreds = noise(static_cast<std::size_t>(fifoFrames * 4), 7);
    const std::vector<float> chunk = noise(14 * 512, 8);
    const std::vector<float> preds = noise(static_cast<std::size_t>((188 + fifoFrames + 14) * 4), 9);
    for (auto _ : state) {
        state.PauseTiming();
        SortformerStreamingState working = start;
        state.ResumeTiming();
        benchmark::DoNotOptimize(updater.streamingUpdate(working, chunk, preds, 1, 7));
    }
    state.SetLabel(compresses ? "with compression" : "FIFO only");
}
BENCHMARK(BM_StreamingUpdate)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
