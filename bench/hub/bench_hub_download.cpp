// Downloads a 200 MB repository of several files from the local hub into a
// fresh cache and reports the throughput and the process's peak resident
// memory while doing so: bodies stream to disk (checked against their
// SHA-256 on the way), so the peak must stay far below the repository's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using sonavex::DownloadUtils;
using sonavex::Repo;

namespace {

constexpr std::int64_t kFileCount = 8;
constexpr std::int64_t kFileBytes = 25 * 1024 * 1024;

// A kilobyte figure from /proc/self/status ("VmRSS", "VmHWM").
std::int64_t statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

// Starts a new peak at the current resident size.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class Repository {
public:
    Repository() : folder_(platform::temporaryDirectory() / ("bench-hub-" + platform::Uuid().uuidString())) {
        const std::string model(sonavex::ModelNames::VAD::sileroVadFile);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::int64_t i = 0; i < kFileCount; ++i) {
            const fs::path file = folder_ / model / "weights" / ("part" + std::to_string(i) + ".bin");
            fs::create_directories(file.parent_path());
            std::ofstream output(file, std::ios::binary);
            for (std::int64_t written = 0; written < kFileBytes;
                 written += static_cast<std::int64_t>(block.size() * sizeof(block[0]))) {
                for (auto& word : block) word = random();
                output.write(reinterpret_cast<const char*>(block.data()),
                             static_cast<std::streamsize>(block.size() * sizeof(block[0])));
            }
        }
        std::ofstream(folder_ / model / "coremldata.bin") << R"({"inputs":[],"outputs":[]})";
    }
    ~Repository() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

void BM_DownloadRepository(benchmark::State& state) {
    const Repository repository;
    testsupport::LocalHub hub;
    hub.addFolder(sonavex::remotePath(Repo::vad), "", repository.folder());
    ::setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
    const fs::path cache = platform::temporaryDirectory() / ("bench-cache-" + platform::Uuid().uuidString());

    std::int64_t peakGrowthKilobytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(cache);
        resetPeakMemory();
        const std::int64_t before = statusKilobytes("VmRSS");
        state.ResumeTiming();

        DownloadUtils::downloadRepo(Repo::vad, cache, std::nullopt, [](const DownloadUtils::DownloadProgress&) {});

        state.PauseTiming();
        peakGrowthKilobytes = std::max(peakGrowthKilobytes, statusKilobytes("VmHWM") - before);
        state.ResumeTiming();
    }
    fs::remove_all(cache);
    state.SetBytesProcessed(state.iterations() * kFileCount * kFileBytes);
    state.counters["repository_MB"] = static_cast<double>(kFileCount * kFileBytes) / (1024.0 * 1024.0);
    state.counters["peak_RSS_growth_MB"] = static_cast<double>(peakGrowthKilobytes) / 1024.0;
    state.counters["peak_RSS_MB"] = static_cast<double>(statusKilobytes("VmHWM")) / 1024.0;
}

}  // namespace

BENCHMARK(BM_DownloadRepository)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
