// The offline diarizer's model-facing work on the scripted fixture models,
// whose tensors have the real models' shapes: PLDATransform::transform of
// 1,000 and 10,000 embeddings (batches of 32 plus one warm-up), and
// OfflineEmbeddingExtractor::runFbankBatch of 32 ten-second windows. Each
// runs beside a bare loop of MLModel predictions on the same, prepared inputs;
// the ratio of the two is the wrappers' own cost (copies, checks, read-out).
// Run on two cores: taskset -c 0,1 build/bench/offlinediarization/bench_offline_diarization
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Sonavex/diarization/offline/OfflineEmbeddingExtractor.h"
#include "Sonavex/diarization/offline/PLDATransform.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace {

platform::MLModel fixtureModel(const std::string& name) {
    return platform::MLModel::load(wrenly_test::fixtureModelFolder("speaker-diarization-offline") /
                                   (name + ".mlmodelc"));
}

std::vector<std::vector<float>> embeddings(std::size_t count) {
    std::vector<std::vector<float>> result(count, std::vector<float>(256));
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t i = 0; i < 256; ++i) result[j][i] = std::sin(static_cast<float>(j * 256 + i));
    return result;
}

void BM_PldaTransform(benchmark::State& state) {
    const sonavex::PLDATransform transform(fixtureModel("PldaRho"), {});
    const auto input = embeddings(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(transform.transform(input));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PldaTransform)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same batches as prepared [n, 256] arrays, one prediction each.
void BM_PldaBarePredictions(benchmark::State& state) {
    const platform::MLModel model = fixtureModel("PldaRho");
    const auto input = embeddings(static_cast<std::size_t>(state.range(0)));
    std::vector<platform::MLDictionaryFeatureProvider> batches;
    for (std::size_t start = 0; start < input.size(); start += 32) {
        const auto n = static_cast<std::int64_t>(std::min<std::size_t>(32, input.size() - start));
        platform::MLMultiArray array({n, 256}, platform::MLMultiArrayDataType::float32);
        for (std::int64_t j = 0; j < n; ++j)
            std::copy(input[start + static_cast<std::size_t>(j)].begin(),
                      input[start + static_cast<std::size_t>(j)].end(), array.data<float>() + j * 256);
        batches.push_back(platform::MLDictionaryFeatureProvider{{"embeddings", array}});
    }
    for (auto _ : state)
        for (const auto& batch : batches) benchmark::DoNotOptimize(model.prediction(batch));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PldaBarePredictions)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<platform::MLMultiArray> windows(std::size_t count) {
    std::vector<platform::MLMultiArray> result;
    for (std::size_t w = 0; w < count; ++w) {
        platform::MLMultiArray audio({1, 1, 160000}, platform::MLMultiArrayDataType::float32);
        float* samples = audio.data<float>();
        for (std::int64_t i = 0; i < 160000; ++i)
            samples[i] = 0.3f * std::sin(0.01f * static_cast<float>(i + static_cast<std::int64_t>(w)));
        result.push_back(audio);
    }
    return result;
}

void BM_FbankBatch(benchmark::State& state) {
    const sonavex::OfflineEmbeddingExtractor extractor(fixtureModel("FBank"), fixtureModel("Embedding"),
                                                       sonavex::PLDATransform(fixtureModel("PldaRho"), {}), {});
    const auto audio = windows(32);
    for (auto _ : state) benchmark::DoNotOptimize(extractor.runFbankBatch(audio));
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_FbankBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FbankBarePredictions(benchmark::State& state) {
    const platform::MLModel model = fixtureModel("FBank");
    std::vector<platform::MLDictionaryFeatureProvider> inputs;
    for (const auto& audio : windows(32)) inputs.push_back(platform::MLDictionaryFeatureProvider{{"audio", audio}});
    for (auto _ : state) benchmark::DoNotOptimize(model.predictions(inputs));
    state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_FbankBarePredictions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
