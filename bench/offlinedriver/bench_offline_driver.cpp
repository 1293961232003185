// OfflineDiarizerManager::process on a one-hour 16 kHz WAV file, pinned to two
// cores, on the scripted fixture models (the real models' tensor shapes; the
// embedding model that hears only the voice, so that clustering meets three
// speakers). Reports the real-time factor, each stage's timing, how much the
// two model stages overlapped (the sum of their durations against the wall
// time they can have taken at most: the run's time less loading and
// clustering), and the growth of anonymous resident memory beside the size of
// the per-window results a run keeps and the size of the audio. The baseline
// is the conversion of the same file into a disk-backed source alone.
// Run: build/bench/offlinedriver/bench_offline_driver
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Sonavex/diarization/offline/OfflineDiarizerManager.h"
#include "Sonavex/shared/AudioSourceFactory.h"
#include "bench/support/CpuAffinity.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/SpeakerTurns.h"
#include "platform/foundation/Paths.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace {

constexpr int sampleRate = 16000;
constexpr int hourSeconds = 3600;

platform::MLModel fixtureModel(const std::string& name, const std::string& variant = "") {
    const std::filesystem::path folder = variant.empty()
                                             ? wrenly_test::fixtureModelFolder("speaker-diarization-offline")
                                             : wrenly_test::fixtureModelFolder("offline-variants") / variant;
    return platform::MLModel::load(folder / (name + ".mlmodelc"));
}

using benchsupport::statusMiB;

// Three speakers take turns of a few seconds (levels 0.1, 0.2 and 0.3 are
// voices A, B and C to the fixture), with pauses.
void writeHour(const std::filesystem::path& path) {
    const float levels[] = {0.1f, 0.2f, 0.0f, 0.3f, 0.1f, 0.0f, 0.2f, 0.3f};
    benchsupport::writeSpeakerTurns(path, sampleRate, hourSeconds, levels, 4);
}

const std::filesystem::path& hourFile() {
    static platform::TemporaryFile file{"sonavex-bench-offline-driver-", ".wav"};
    static const bool written = [] {
        file.close();
        writeHour(file.path());
        return true;
    }();
    (void)written;
    return file.path();
}

sonavex::OfflineDiarizerModels models() {
    return sonavex::OfflineDiarizerModels(
        fixtureModel("Segmentation"), fixtureModel("FBank"), fixtureModel("Embedding", "embedding-voice"),
        fixtureModel("PldaRho"),
        sonavex::OfflineDiarizerModels::loadPLDAPsi(wrenly_test::fixtureModelFolder("speaker-diarization-offline")),
        0.0);
}

void BM_ProcessOneHourFile(benchmark::State& state) {
    const std::filesystem::path& file = hourFile();
    sonavex::OfflineDiarizerManager manager;
    manager.initialize(models());
    std::size_t embeddingCount = 0;
    sonavex::AppLogger::setObserver([&](std::string_view, sonavex::AppLogger::Level, std::string_view message) {
        static const std::regex produced("^Embedding extraction produced ([0-9]+) vectors");
        std::cmatch match;
        const std::string text(message);
        if (std::regex_search(text.c_str(), match, produced)) embeddingCount = std::stoul(match[1].str());
    });
    for (auto _ : state) {
        const double before = statusMiB("RssAnon");
        const auto began = std::chrono::steady_clock::now();
        const sonavex::DiarizationResult result = manager.process(file);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const sonavex::PipelineTimings& t = *result.timings;
        state.counters["real_time_factor"] = elapsed / hourSeconds;
        state.counters["loading_s"] = t.audioLoadingSeconds;
        state.counters["segmentation_s"] = t.segmentationSeconds;
        state.counters["embedding_s"] = t.embeddingExtractionSeconds;
        state.counters["clustering_s"] = t.speakerClusteringSeconds;
        const double stagesWall = elapsed - t.audioLoadingSeconds - t.speakerClusteringSeconds;
        state.counters["stages_sum_s"] = t.segmentationSeconds + t.embeddingExtractionSeconds;
        state.counters["stages_wall_s_at_most"] = stagesWall;
        state.counters["speakers"] = static_cast<double>(result.speakerDatabase->size());
        state.counters["anon_rss_growth_MiB"] = statusMiB("RssAnon") - before;
        // What a run keeps per window: 589 frame rows of 7 log-probabilities
        // and of 3 weights, each row a vector of its own; per embedding its
        // record with 589 frame weights, 256 floats and 128 doubles.
        const double windows = std::ceil((hourSeconds * 16000.0 - 160000.0) / 32000.0) + 1;
        const double windowBytes = 589.0 * ((7 + 3) * 4 + 2 * 24);
        const double embeddingBytes = 200 + 589 * 4 + 256 * 4 + 128 * 8;
        state.counters["results_MiB"] =
            (windows * windowBytes + static_cast<double>(embeddingCount) * embeddingBytes) / (1024.0 * 1024.0);
        state.counters["audio_MiB"] = hourSeconds * 16000.0 * 4 / (1024.0 * 1024.0);
    }
    sonavex::AppLogger::setObserver(nullptr);
}
BENCHMARK(BM_ProcessOneHourFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ConvertOneHourFileOnly(benchmark::State& state) {
    const std::filesystem::path& file = hourFile();
    for (auto _ : state) {
        auto made = sonavex::AudioSourceFactory().makeDiskBackedSource(file, sampleRate);
        state.counters["loading_s"] = made.loadDuration;
        made.source.cleanup();
    }
}
BENCHMARK(BM_ConvertOneHourFileOnly)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Two cores, as a run gets on a busy machine.
    benchsupport::pinToInheritedCpus(2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
