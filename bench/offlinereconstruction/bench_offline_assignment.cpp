// The offline diarizer's steps after clustering on the sizes of a long
// recording: assignEmbeddings of 10,000 embeddings (256 values) to K
// centroids beside a bare loop of the same dot products over vectors that are
// already unit length; and the export's JSON text of 10,000 records beside
// nlohmann's dump of the same values (which writes each 32-bit value with the
// digits of its 64-bit widening).
// Run: build/bench/offlinereconstruction/bench_offline_assignment
#include <benchmark/benchmark.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "Sonavex/diarization/offline/ExportPayload.h"
#include "Sonavex/diarization/offline/OfflineClusterAssignment.h"

namespace {

using Vectors = sonavex::OfflineClusterAssignment::Vectors;

Vectors vectors(std::size_t count, std::size_t seed) {
    Vectors result(count, std::vector<double>(256));
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t i = 0; i < 256; ++i) result[j][i] = std::sin(static_cast<double>((seed + j) * 256 + i));
    return result;
}

void BM_AssignEmbeddings(benchmark::State& state) {
    const Vectors embeddings = vectors(10000, 0);
    const Vectors centroids = vectors(static_cast<std::size_t>(state.range(0)), 20000);
    for (auto _ : state)
        benchmark::DoNotOptimize(sonavex::OfflineClusterAssignment::assignEmbeddings(embeddings, centroids));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_AssignEmbeddings)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_BareDotProducts(benchmark::State& state) {
    const Vectors embeddings = vectors(10000, 0);
    const Vectors centroids = vectors(static_cast<std::size_t>(state.range(0)), 20000);
    std::vector<double> best(embeddings.size());
    for (auto _ : state) {
        for (std::size_t e = 0; e < embeddings.size(); ++e) {
            double bestScore = -INFINITY;
            for (const auto& centroid : centroids) {
                double score = 0;
                for (std::size_t i = 0; i < 256; ++i) score += embeddings[e][i] * centroid[i];
                bestScore = std::max(bestScore, score);
            }
            best[e] = bestScore;
        }
        benchmark::DoNotOptimize(best.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BareDotProducts)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

std::vector<sonavex::ExportPayload> payloads() {
    std::vector<sonavex::ExportPayload> result(10000);
    for (std::size_t j = 0; j < result.size(); ++j) {
        auto& payload = result[j];
        payload.chunkIndex = static_cast<std::int64_t>(j / 3);
        payload.speakerIndex = static_cast<std::int64_t>(j % 3);
        payload.startTime = 0.1 * static_cast<double>(j);
        payload.endTime = payload.startTime + 9.98;
        for (std::size_t i = 0; i < 256; ++i) payload.embedding256.push_back(std::sin(static_cast<float>(j * 256 + i)));
        for (std::size_t i = 0; i < 128; ++i) payload.rho128.push_back(std::cos(static_cast<double>(j * 128 + i)));
        payload.cluster = static_cast<std::int64_t>(j % 4);
    }
    return result;
}

void BM_EncodeExport(benchmark::State& state) {
    const auto records = payloads();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = sonavex::encodeExportPayloads(records);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeExport)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
    const auto records = payloads();
    std::size_t bytes = 0;
    for (auto _ : state) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& payload : records) {
            array.push_back({{"chunkIndex", payload.chunkIndex},
                             {"speakerIndex", payload.speakerIndex},
                             {"startFrame", payload.startFrame},
                             {"endFrame", payload.endFrame},
                             {"startTime", payload.startTime},
                             {"endTime", payload.endTime},
                             {"embedding256", payload.embedding256},
                             {"rho128", payload.rho128},
                             {"cluster", payload.cluster}});
        }
        const std::string text = array.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
