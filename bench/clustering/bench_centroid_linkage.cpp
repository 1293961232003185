// How the centroid-linkage routine grows with the number of speaker
// embeddings (256 values each, scaled to unit length as the diarizer hands
// them over), on embeddings grouped around a few speakers and on uniformly
// random ones. Besides the time, each run reports the routine's peak working
// memory, counted by the allocation functions below, so that a distance
// matrix would show at once. After the runs a summary gives the log-log slope
// of time and memory between neighbouring sizes and the speed-up over the
// brute-force linkage of the tests at the sizes where that one finishes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "Sonavex/FastClusterWrapper/FastClusterWrapper.h"
#include "tests/Sonavex/FastClusterWrapper/BruteForceCentroidLinkage.h"

namespace {

std::atomic<std::size_t> bytesInUse{0};
std::atomic<std::size_t> peakBytes{0};

void noteAllocation(void* block) {
    if (block == nullptr) throw std::bad_alloc();
    const std::size_t now = bytesInUse += malloc_usable_size(block);
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    noteAllocation(block);
    return block;
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    bytesInUse -= malloc_usable_size(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

constexpr std::size_t dimension = 256;
enum Shape : int { grouped = 0, uniform = 1 };
const char* shapeName(int shape) {
    return shape == grouped ? "grouped" : "uniform";
}

std::vector<double> embeddings(std::size_t n, int shape) {
    std::mt19937_64 random(7 + n);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> flat(-1.0, 1.0);
    std::vector<std::vector<double>> speakers(6, std::vector<double>(dimension));
    for (auto& speaker : speakers) {
        for (double& v : speaker) v = normal(random);
    }
    std::vector<double> points(n * dimension);
    for (std::size_t p = 0; p < n; ++p) {
        double* row = points.data() + p * dimension;
        for (std::size_t d = 0; d < dimension; ++d) {
            row[d] = shape == grouped ? speakers[p % speakers.size()][d] + 0.5 * normal(random) : flat(random);
        }
        double squared = 0.0;
        for (std::size_t d = 0; d < dimension; ++d) squared += row[d] * row[d];
        for (std::size_t d = 0; d < dimension; ++d) row[d] /= std::sqrt(squared);
    }
    return points;
}

struct Measurement {
    double seconds = 0.0;
    double peakBytes = 0.0;
};
// Filled by the runs, read by the summary; keyed by routine, shape and size.
std::map<std::string, std::map<std::size_t, Measurement>> measurements;

void BM_CentroidLinkage(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    const std::vector<double> points = embeddings(n, shape);
    std::vector<double> linkage(4 * (n - 1));
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = bytesInUse.load();
        peakBytes = before;
        if (fastcluster_compute_centroid_linkage(points.data(), n, dimension, linkage.data(), linkage.size()) != 0) {
            state.SkipWithError("the routine failed");
            return;
        }
        peak = std::max(peak, peakBytes.load() - before);
        benchmark::DoNotOptimize(linkage.data());
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["bytes_per_point"] = static_cast<double>(peak) / static_cast<double>(n);
    state.counters["of_n_by_n_matrix"] = static_cast<double>(peak) / (8.0 * static_cast<double>(n) * n);
    state.SetLabel(shapeName(shape));
    measurements[std::string("routine ") + shapeName(shape)][n].peakBytes = static_cast<double>(peak);
}

void BM_BruteForceLinkage(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    const std::vector<double> points = embeddings(n, shape);
    for (auto _ : state) {
        auto linkage = brute_force::centroidLinkage(points, n, dimension);
        benchmark::DoNotOptimize(linkage.data());
    }
    state.SetLabel(shapeName(shape));
}

BENCHMARK(BM_CentroidLinkage)
    ->ArgsProduct({{100, 300, 1000, 3000, 10000}, {grouped, uniform}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);
BENCHMARK(BM_BruteForceLinkage)
    ->ArgsProduct({{100, 300}, {grouped, uniform}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

// Passes every run on to the console and keeps its time per iteration.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const std::string name = run.benchmark_name();
            const bool routine = name.starts_with("BM_CentroidLinkage");
            const std::size_t firstSlash = name.find('/');
            const std::size_t secondSlash = name.find('/', firstSlash + 1);
            const auto n = std::stoul(name.substr(firstSlash + 1, secondSlash - firstSlash - 1));
            const int shape = std::stoi(name.substr(secondSlash + 1));
            // Processor time: the machine is shared, so the wall clock says more about the neighbours.
            const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            measurements[std::string(routine ? "routine " : "brute force ") + shapeName(shape)][n].seconds = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printSummary() {
    std::printf(
        "\nlog-log slope of processor time and peak memory between neighbouring sizes (2 = quadratic, 1 = linear)\n");
    for (const char* shape : {"grouped", "uniform"}) {
        const auto& runs = measurements[std::string("routine ") + shape];
        for (auto it = runs.begin(); std::next(it) != runs.end(); ++it) {
            const auto& [n0, m0] = *it;
            const auto& [n1, m1] = *std::next(it);
            const double sizeRatio = std::log(static_cast<double>(n1) / static_cast<double>(n0));
            std::printf("  %-8s n %5zu -> %5zu: time %.2f, peak memory %.2f\n", shape, n0, n1,
                        std::log(m1.seconds / m0.seconds) / sizeRatio,
                        std::log(m1.peakBytes / m0.peakBytes) / sizeRatio);
        }
    }
    std::printf("brute force / routine processor time\n");
    for (const char* shape : {"grouped", "uniform"}) {
        for (const auto& [n, brute] : measurements[std::string("brute force ") + shape]) {
            const double routine = measurements[std::string("routine ") + shape][n].seconds;
            std::printf("  %-8s n %5zu: %.1f\n", shape, n, brute.seconds / routine);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary();
    return 0;
}
