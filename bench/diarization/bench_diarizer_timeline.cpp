// One hour of streaming diarization output fed to the timeline: four speaker
// slots at 12.5 frames per second, each step 6 final and 7 provisional frames,
// as the Sortformer diarizer hands them over. Reports the CPU cost of a step in
// the first and in the last ten minutes (a cost that grows with the stream
// would show here) and the resident memory the hour leaves, with the stored
// probabilities bounded to 1000 frames (range 1000) and unbounded (range 0).
// Beside it, the floor: copying the same chunks and appending their final
// frames to a list.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <random>
#include <vector>

#include "Sonavex/diarization/DiarizerTimeline.h"

using namespace sonavex;

namespace {

constexpr std::int64_t slots = 4;
constexpr std::int64_t finalFramesPerChunk = 6;
constexpr std::int64_t tentativeFramesPerChunk = 7;
constexpr std::int64_t framesPerHour = 45000;  // 12.5 frames per second
constexpr std::int64_t chunksPerHour = framesPerHour / finalFramesPerChunk;
constexpr std::int64_t chunksPerTenMinutes = chunksPerHour / 6;

// Speaker turns of 0.4 to 8 s per slot with noisy probabilities.
const std::vector<float>& hourOfProbabilities() {
    static const std::vector<float> probabilities = [] {
        const auto frames = framesPerHour + tentativeFramesPerChunk;
        std::vector<float> values(static_cast<std::size_t>(frames * slots));
        std::mt19937 generator(7);
        std::uniform_int_distribution<int> turn(5, 100);
        std::uniform_real_distribution<float> noise(0.0F, 0.3F);
        for (std::int64_t slot = 0; slot < slots; ++slot) {
            bool speaking = slot == 0;
            for (std::int64_t frame = 0; frame < frames;) {
                const auto end = std::min<std::int64_t>(frames, frame + turn(generator));
                for (; frame < end; ++frame) {
                    values[static_cast<std::size_t>(frame * slots + slot)] =
                        speaking ? 1.0F - noise(generator) : noise(generator);
                }
                speaking = !speaking;
            }
        }
        return values;
    }();
    return probabilities;
}

DiarizerChunkResult chunkAt(std::int64_t chunk) {
    const auto& values = hourOfProbabilities();
    const auto first = chunk * finalFramesPerChunk * slots;
    const auto split = first + finalFramesPerChunk * slots;
    const auto last = split + tentativeFramesPerChunk * slots;
    return {chunk * finalFramesPerChunk,
            {values.begin() + first, values.begin() + split},
            finalFramesPerChunk,
            {values.begin() + split, values.begin() + last},
            tentativeFramesPerChunk};
}

double residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The calling thread's CPU time: the machine is shared, so wall time would
// mostly measure the neighbours.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Step>
void runHour(benchmark::State& state, Step step) {
    std::vector<DiarizerChunkResult> chunks;
    chunks.reserve(static_cast<std::size_t>(chunksPerHour));
    for (std::int64_t chunk = 0; chunk < chunksPerHour; ++chunk) chunks.push_back(chunkAt(chunk));
    double firstSeconds = 0;
    double lastSeconds = 0;
    double memory = 0;
    for (auto _ : state) {
        const double before = residentKiB();
        auto run = step();
        for (std::int64_t chunk = 0; chunk < chunksPerHour; ++chunk) {
            const double start = threadSeconds();
            run(chunks[static_cast<std::size_t>(chunk)]);
            const double took = threadSeconds() - start;
            if (chunk < chunksPerTenMinutes) firstSeconds += took;
            if (chunk >= chunksPerHour - chunksPerTenMinutes) lastSeconds += took;
        }
        memory += residentKiB() - before;
    }
    const auto perChunk = static_cast<double>(state.iterations() * chunksPerTenMinutes);
    state.counters["first10min_us_per_chunk"] = firstSeconds * 1e6 / perChunk;
    state.counters["last10min_us_per_chunk"] = lastSeconds * 1e6 / perChunk;
    state.counters["resident_growth_KiB"] = memory / static_cast<double>(state.iterations());
}

void BM_TimelineHour(benchmark::State& state) {
    const auto bound = state.range(0);
    runHour(state, [bound] {
        auto config = DiarizerTimelineConfig::sortformerDefault();
        if (bound > 0) config.maxStoredFrames = bound;
        auto timeline = std::make_shared<DiarizerTimeline>(config);
        return [timeline](const DiarizerChunkResult& chunk) { benchmark::DoNotOptimize(timeline->addChunk(chunk)); };
    });
}
BENCHMARK(BM_TimelineHour)->Arg(1000)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CopyChunksHour(benchmark::State& state) {
    runHour(state, [] {
        auto stored = std::make_shared<std::vector<float>>();
        return [stored](const DiarizerChunkResult& chunk) {
            DiarizerChunkResult copy = chunk;
            stored->insert(stored->end(), copy.finalizedPredictions.begin(), copy.finalizedPredictions.end());
            benchmark::DoNotOptimize(copy);
        };
    });
}
BENCHMARK(BM_CopyChunksHour)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
