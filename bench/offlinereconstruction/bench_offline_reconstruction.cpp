// OfflineReconstruction::buildSegments on the segmentation of a long
// recording: windows of 589 frames (10 s) every 2 s, three local speakers,
// K clusters taking turns of 7 s. Arguments are the number of windows (1,800
// is one hour) and K. Beside it, the bare pass every run must make: reading
// each activity once and adding it onto the frame grid.
//
// Counters: peakHeapBytes is the most heap the call held at once beyond what
// was live before it (measured by counting every allocation of this
// program); gridMatrixBytes is the share of its frame-by-cluster matrices
// (activity sums as 64-bit floats, contribution counts as 32-bit integers).
// Run: build/bench/offlinereconstruction/bench_offline_reconstruction
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "Sonavex/diarization/offline/OfflineReconstruction.h"

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* countedAllocation(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (!memory) throw std::bad_alloc();
    const std::size_t live = liveBytes += malloc_usable_size(memory);
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return memory;
}

void countedRelease(void* memory) noexcept {
    if (!memory) return;
    liveBytes -= malloc_usable_size(memory);
    std::free(memory);
}

constexpr std::int64_t framesPerWindow = 589;
constexpr std::int64_t localSpeakers = 3;
constexpr double windowSeconds = 10.0;
constexpr double stepSeconds = 2.0;
constexpr double frameDuration = windowSeconds / framesPerWindow;

struct Recording {
    sonavex::SegmentationOutput segmentation;
    std::vector<std::vector<std::int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
};

Recording recording(std::int64_t windows, std::int64_t clusters) {
    Recording result;
    auto& segmentation = result.segmentation;
    segmentation.numChunks = windows;
    segmentation.numFrames = framesPerWindow;
    segmentation.numSpeakers = localSpeakers;
    segmentation.frameDuration = frameDuration;
    for (std::int64_t j = 0; j < windows; ++j) {
        const double offset = static_cast<double>(j) * stepSeconds;
        segmentation.chunkOffsets.push_back(offset);
        std::vector<std::vector<float>> frames(framesPerWindow, std::vector<float>(localSpeakers, 0.0f));
        for (std::int64_t v = 0; v < framesPerWindow; ++v) {
            const double time = offset + static_cast<double>(v) * frameDuration;
            const auto turn = static_cast<std::int64_t>(time / 7.0);
            frames[v][turn % localSpeakers] = 0.9f;
            // A little cross-talk at each turn's start.
            if (std::fmod(time, 7.0) < 0.5) frames[v][(turn + 1) % localSpeakers] = 0.6f;
        }
        segmentation.speakerWeights.push_back(std::move(frames));
        result.hardClusters.push_back({j % clusters, (j + 1) % clusters, (j + 2) % clusters});
    }
    for (std::int64_t k = 0; k < clusters; ++k) {
        std::vector<double> centroid(256);
        for (std::size_t i = 0; i < centroid.size(); ++i) centroid[i] = std::sin(static_cast<double>(k * 256 + i));
        result.centroids.push_back(std::move(centroid));
    }
    return result;
}

std::size_t gridFrames(std::int64_t windows) {
    const double end = static_cast<double>(windows - 1) * stepSeconds + frameDuration * framesPerWindow;
    return static_cast<std::size_t>(std::ceil(end / frameDuration));
}

void BM_BuildSegments(benchmark::State& state) {
    const Recording input = recording(state.range(0), state.range(1));
    const sonavex::OfflineReconstruction reconstruction{sonavex::OfflineDiarizerConfig{}};
    std::size_t peak = 0;
    std::size_t segments = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        peakBytes = before;
        const auto result = reconstruction.buildSegments(input.segmentation, input.hardClusters, input.centroids);
        peak = std::max(peak, peakBytes.load() - before);
        segments = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    const auto frames = static_cast<double>(gridFrames(state.range(0)));
    state.counters["gridFrames"] = frames;
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["peakHeapBytes"] = static_cast<double>(peak);
    state.counters["gridMatrixBytes"] = frames * static_cast<double>(state.range(1)) * (8 + 4);
}
BENCHMARK(BM_BuildSegments)
    ->Args({1800, 2})
    ->Args({1800, 5})
    ->Args({1800, 10})
    ->Args({450, 5})
    ->Args({900, 5})
    ->Args({3600, 5})
    ->Unit(benchmark::kMillisecond);

// The floor: every activity read once and added onto a grid of one value a frame.
void BM_OverlapAddBaseline(benchmark::State& state) {
    const Recording input = recording(state.range(0), 1);
    const auto& segmentation = input.segmentation;
    const std::size_t frames = gridFrames(state.range(0));
    for (auto _ : state) {
        std::vector<double> grid(frames, 0.0);
        for (std::size_t j = 0; j < segmentation.speakerWeights.size(); ++j) {
            const double offset = segmentation.chunkOffsets[j];
            const auto& window = segmentation.speakerWeights[j];
            for (std::size_t v = 0; v < window.size(); ++v) {
                const auto frame = static_cast<std::size_t>(
                    std::round((offset + static_cast<double>(v) * frameDuration) / frameDuration));
                double sum = 0;
                for (const float activity : window[v]) sum += activity;
                grid[std::min(frame, frames - 1)] += sum;
            }
        }
        benchmark::DoNotOptimize(grid.data());
    }
}
BENCHMARK(BM_OverlapAddBaseline)->Arg(1800)->Arg(450)->Arg(900)->Arg(3600)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void operator delete(void* memory) noexcept {
    countedRelease(memory);
}
void operator delete[](void* memory) noexcept {
    countedRelease(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    countedRelease(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    countedRelease(memory);
}

BENCHMARK_MAIN();
