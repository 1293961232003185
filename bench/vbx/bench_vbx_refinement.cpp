// How VBx refinement grows with the number of embeddings T and clusters S
// (128-value rho vectors, 20 iterations, a tolerance never met), beside the
// plain-loop version of the same equations that the tests check it against,
// and how k-means grows with the number of 256-value embeddings N and
// clusters k. The BLAS library runs on one thread so that both sides of the
// ratio use one core. After the runs a summary gives the speed-up over the
// plain loops and the log-log slope of time between neighbouring sizes.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Sonavex/diarization/refinement/KMeansClustering.h"
#include "Sonavex/diarization/refinement/VBxClustering.h"
#include "tests/Sonavex/diarization/refinement/VBxReference.h"

namespace {

using Matrix = std::vector<std::vector<double>>;
constexpr std::size_t rhoDimension = 128;
constexpr std::size_t embeddingDimension = 256;
constexpr std::int64_t iterations = 20;
constexpr double neverMet = -1.0;

struct Recording {
    Matrix points;
    std::vector<int> labels;
};

// Points around `speakers` random means, labelled mostly right.
Recording recording(std::size_t count, std::size_t dimension, int speakers) {
    std::mt19937_64 random(11 + count * 31 + static_cast<std::size_t>(speakers));
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> flat(0.0, 1.0);
    Matrix means(static_cast<std::size_t>(speakers), std::vector<double>(dimension));
    for (auto& mean : means) {
        for (double& value : mean) value = 1.5 * normal(random);
    }
    Recording out;
    for (std::size_t t = 0; t < count; ++t) {
        const int speaker = static_cast<int>(t % static_cast<std::size_t>(speakers));
        std::vector<double> point(dimension);
        for (std::size_t d = 0; d < dimension; ++d) point[d] = means[speaker][d] + normal(random);
        out.points.push_back(std::move(point));
        out.labels.push_back(flat(random) < 0.15 ? (speaker + 1) % speakers : speaker);
    }
    return out;
}

sonavex::OfflineDiarizerConfig fixedIterations() {
    sonavex::OfflineDiarizerConfig config;
    config.vbx.maxIterations = iterations;
    config.vbx.convergenceTolerance = neverMet;
    return config;
}

std::vector<double> psi() {
    std::vector<double> values(rhoDimension);
    for (std::size_t d = 0; d < rhoDimension; ++d) values[d] = 0.5 + 0.03 * static_cast<double>(d);
    return values;
}

// Processor seconds per run, keyed by benchmark, then by its two arguments.
std::map<std::string, std::map<std::pair<long, long>, double>> measurements;

void BM_VBxRefine(benchmark::State& state) {
    const Recording data =
        recording(static_cast<std::size_t>(state.range(0)), rhoDimension, static_cast<int>(state.range(1)));
    const sonavex::VBxClustering vbx(fixedIterations(), psi());
    for (auto _ : state) {
        sonavex::VBxOutput out = vbx.refine(data.points, data.labels);
        benchmark::DoNotOptimize(out.gamma.data());
    }
}

void BM_VBxPlainLoops(benchmark::State& state) {
    const Recording data =
        recording(static_cast<std::size_t>(state.range(0)), rhoDimension, static_cast<int>(state.range(1)));
    const auto speakers = static_cast<std::size_t>(state.range(1));
    const sonavex::OfflineDiarizerConfig config = fixedIterations();
    for (auto _ : state) {
        Matrix gamma(data.points.size(), std::vector<double>(speakers, 0.0));
        for (std::size_t t = 0; t < data.labels.size(); ++t) gamma[t][static_cast<std::size_t>(data.labels[t])] = 1.0;
        auto out = vbxreference::run(data.points, psi(), std::move(gamma), iterations, neverMet, config.Fa(),
                                     config.Fb(), sonavex::VBxClustering::initialSmoothing);
        benchmark::DoNotOptimize(out.gamma.data());
    }
}

void BM_KMeans(benchmark::State& state) {
    const Recording data = recording(static_cast<std::size_t>(state.range(0)), embeddingDimension, 6);
    for (auto _ : state) {
        auto result = sonavex::KMeansClustering::clusterWithCentroids(data.points, state.range(1), 100, 42);
        benchmark::DoNotOptimize(result.clusters.data());
    }
}

// One assignment and update, the cost of every k-means iteration; the whole
// run above multiplies it by an iteration count that depends on the data.
void BM_KMeansIteration(benchmark::State& state) {
    const Recording data = recording(static_cast<std::size_t>(state.range(0)), embeddingDimension, 6);
    const auto k = static_cast<std::size_t>(state.range(1));
    const auto points = sonavex::KMeansClustering::normalizeEmbeddings(data.points);
    sonavex::KMeansClustering::SeededRNG rng{42};
    auto centroids = sonavex::KMeansClustering::initializeCentroids(points, k, rng);
    for (auto _ : state) {
        const auto assignments = sonavex::KMeansClustering::assignToCentroids(points, centroids);
        centroids = sonavex::KMeansClustering::updateCentroids(points, assignments, k, embeddingDimension, rng);
        benchmark::DoNotOptimize(centroids.data());
    }
}

BENCHMARK(BM_VBxRefine)->ArgsProduct({{100, 1000, 10000}, {2, 5, 10}})->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_VBxPlainLoops)->ArgsProduct({{100, 1000, 10000}, {2, 5, 10}})->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_KMeans)->ArgsProduct({{1000, 10000}, {2, 4, 6, 8, 10}})->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_KMeansIteration)
    ->ArgsProduct({{1000, 10000}, {2, 4, 6, 8, 10}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const std::string name = run.benchmark_name();
            const std::size_t firstSlash = name.find('/');
            const std::size_t secondSlash = name.find('/', firstSlash + 1);
            const long first = std::stol(name.substr(firstSlash + 1, secondSlash - firstSlash - 1));
            const long second = std::stol(name.substr(secondSlash + 1));
            measurements[name.substr(0, firstSlash)][{first, second}] =
                run.cpu_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printSlopes(const char* benchmarkName, const char* sizeName, const char* otherName) {
    const auto& runs = measurements[benchmarkName];
    for (auto it = runs.begin(); it != runs.end(); ++it) {
        for (auto next = std::next(it); next != runs.end(); ++next) {
            if (next->first.second != it->first.second) continue;
            std::printf("  %s %s %ld -> %ld at %s %ld: %.2f\n", benchmarkName, sizeName, it->first.first,
                        next->first.first, otherName, it->first.second,
                        std::log(next->second / it->second) /
                            std::log(static_cast<double>(next->first.first) / static_cast<double>(it->first.first)));
            break;
        }
    }
}

void printSummary() {
    std::printf("\nplain loops / VBx refinement, processor time (D = 128, 20 iterations)\n");
    for (const auto& [sizes, seconds] : measurements["BM_VBxRefine"]) {
        const auto plain = measurements["BM_VBxPlainLoops"].find(sizes);
        if (plain == measurements["BM_VBxPlainLoops"].end()) continue;
        std::printf("  T %5ld S %2ld: %.3f ms vs %.3f ms, ratio %.1f\n", sizes.first, sizes.second, seconds * 1e3,
                    plain->second * 1e3, plain->second / seconds);
    }
    std::printf("log-log slope of processor time between neighbouring sizes (1 = linear)\n");
    printSlopes("BM_VBxRefine", "T", "S");
    printSlopes("BM_VBxPlainLoops", "T", "S");
    printSlopes("BM_KMeans", "N", "k");
    printSlopes("BM_KMeansIteration", "N", "k");
    std::printf("k-means: whole run, one iteration, and the iterations that makes (D = 256)\n");
    for (const auto& [sizes, seconds] : measurements["BM_KMeans"]) {
        const double step = measurements["BM_KMeansIteration"][sizes];
        std::printf("  N %5ld k %2ld: %.3f ms, %.3f ms per iteration (%.4f us per N x k), about %.0f iterations\n",
                    sizes.first, sizes.second, seconds * 1e3, step * 1e3,
                    step * 1e6 / static_cast<double>(sizes.first * sizes.second), step > 0 ? seconds / step : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    openblas_set_num_threads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary();
    return 0;
}
