// How the speaker database scales: one assignment scans every stored speaker
// and a merge suggestion compares every pair. Each is set beside a bare loop
// of 256-value dot products over the same normalised embeddings, the least
// such a scan can cost.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Sonavex/diarization/chunked/SpeakerManager.h"
#include "Sonavex/shared/VDSPOperations.h"

using namespace sonavex;

namespace {

std::vector<std::vector<float>> randomEmbeddings(std::size_t count) {
    std::mt19937 generator(42);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> embeddings;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<float> embedding(SpeakerManager::embeddingSize);
        for (float& value : embedding) value = normal(generator);
        embeddings.push_back(VDSPOperations::l2Normalize(embedding));
    }
    return embeddings;
}

// Every query matches (threshold above the largest distance) and none refines
// the main embedding, so each call is the scan plus adding the seconds.
std::unique_ptr<SpeakerManager> filledDatabase(const std::vector<std::vector<float>>& embeddings) {
    auto database = std::make_unique<SpeakerManager>(2.5f, 0.0f, 1.0f, 2.0f);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        database->upsertSpeaker(std::to_string(i + 1), embeddings[i], 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    }
    return database;
}

void BM_AssignSpeaker(benchmark::State& state) {
    const auto embeddings = randomEmbeddings(static_cast<std::size_t>(state.range(0)) + 1);
    const std::vector<std::vector<float>> stored(embeddings.begin(), embeddings.end() - 1);
    const auto database = filledDatabase(stored);
    for (auto _ : state) benchmark::DoNotOptimize(database->assignSpeaker(embeddings.back(), 1.0f));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BareDotProductScan(benchmark::State& state) {
    const auto embeddings = randomEmbeddings(static_cast<std::size_t>(state.range(0)) + 1);
    const std::vector<float>& query = embeddings.back();
    for (auto _ : state) {
        float best = 2;
        for (std::size_t s = 0; s + 1 < embeddings.size(); ++s) {
            float dot = 0;
            for (std::size_t i = 0; i < query.size(); ++i) dot += query[i] * embeddings[s][i];
            best = std::min(best, 1 - dot);
        }
        benchmark::DoNotOptimize(best);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FindMergeablePairs(benchmark::State& state) {
    const auto database = filledDatabase(randomEmbeddings(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(database->findMergeablePairs(0.05f));
    state.SetItemsProcessed(state.iterations() * state.range(0) * (state.range(0) - 1) / 2);
}

void BM_BareDotProductPairs(benchmark::State& state) {
    const auto embeddings = randomEmbeddings(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::size_t close = 0;
        for (std::size_t a = 0; a + 1 < embeddings.size(); ++a) {
            for (std::size_t b = a + 1; b < embeddings.size(); ++b) {
                float dot = 0;
                for (std::size_t i = 0; i < embeddings[a].size(); ++i) dot += embeddings[a][i] * embeddings[b][i];
                close += 1 - dot < 0.05f;
            }
        }
        benchmark::DoNotOptimize(close);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * (state.range(0) - 1) / 2);
}

}  // namespace

BENCHMARK(BM_AssignSpeaker)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_BareDotProductScan)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_FindMergeablePairs)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDotProductPairs)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
