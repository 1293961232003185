// The store's two per-dictation costs on a long history: the statistics query
// and one history insert, on a store of 100,000 dictations. Recent-history
// reads are measured too, and every figure also on a copy that has an index
// on the history's time column, to show what such an index would buy. Opening
// the store, which checks the whole file's structure, is measured on a store
// of 10,000 dictations, the start-up cost a long-time user pays.
//
// The store traces every statement on standard output; the trace is sent to
// /dev/null (its cost is still paid) and the report goes to the original
// standard output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "platform/foundation/SecretStore.h"
#include "storage/DatabaseStorage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr int historySize = 100'000;
constexpr int openedHistorySize = 10'000;

struct BenchStore {
    fs::path folder;
    platform::InMemorySecretStore secrets;
    std::unique_ptr<rilo::DatabaseStorage> store;
};

fs::path buildHistory(const fs::path& folder, int entries = historySize) {
    const auto file = folder / "plain" / "wrenly.sqlite";
    platform::InMemorySecretStore secrets;
    { rilo::DatabaseStorage schema(file, secrets); }
    rilo::DatabaseQueue queue(file);
    const auto now = Clock::now();
    queue.write([&](rilo::Database& database) {
        for (int i = 0; i < entries; ++i) {
            // About 270 a day over the last year, newest first.
            const auto timestamp = now - std::chrono::seconds(i * 315);
            database.execute(
                "INSERT INTO dictationHistory (id, rawText, polishedText, appContext, durationSeconds, wordCount, "
                "timestamp)\nVALUES (?, ?, ?, ?, ?, ?, ?)",
                {platform::Uuid(), "so this is what I said in the meeting", "So this is what I said in the meeting.",
                 "general", 4.2, std::int64_t{9}, timestamp});
        }
    });
    return file;
}

fs::path indexedCopy(const fs::path& plain, const fs::path& folder) {
    const auto file = folder / "indexed" / "wrenly.sqlite";
    fs::create_directories(file.parent_path());
    fs::copy_file(plain, file, fs::copy_options::overwrite_existing);
    rilo::DatabaseQueue queue(file);
    queue.write([](rilo::Database& database) {
        database.execute("CREATE INDEX dictationHistoryTimestamp ON dictationHistory (timestamp)");
    });
    return file;
}

fs::path benchFolder;
fs::path openBenchFolder;

BenchStore& benchStore(bool indexed) {
    static BenchStore stores[2];
    static bool built = false;
    if (!built) {
        const auto folder = fs::temp_directory_path() / ("rilo-bench-storage-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        const auto plain = buildHistory(folder);
        const auto withIndex = indexedCopy(plain, folder);
        benchFolder = folder;
        stores[0].folder = folder;
        stores[0].store = std::make_unique<rilo::DatabaseStorage>(plain, stores[0].secrets);
        stores[1].folder = folder;
        stores[1].store = std::make_unique<rilo::DatabaseStorage>(withIndex, stores[1].secrets);
        built = true;
    }
    return stores[indexed ? 1 : 0];
}

void BM_DictationStats(benchmark::State& state) {
    auto& store = *benchStore(state.range(0) != 0).store;
    for (auto _ : state) benchmark::DoNotOptimize(store.getDictationStats());
}
BENCHMARK(BM_DictationStats)->ArgName("timestampIndex")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaveDictation(benchmark::State& state) {
    auto& store = *benchStore(state.range(0) != 0).store;
    for (auto _ : state)
        store.saveDictation(
            rilo::DictationEntry(platform::Uuid(), "raw words", "Polished words.", "general", 2.0, 0, Clock::now()));
}
BENCHMARK(BM_SaveDictation)->ArgName("timestampIndex")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RecentDictations50(benchmark::State& state) {
    auto& store = *benchStore(state.range(0) != 0).store;
    for (auto _ : state) benchmark::DoNotOptimize(store.getRecentDictations(50));
}
BENCHMARK(BM_RecentDictations50)->ArgName("timestampIndex")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenStore(benchmark::State& state) {
    static const fs::path file = [] {
        openBenchFolder = fs::temp_directory_path() / ("rilo-bench-storage-open-" + std::to_string(::getpid()));
        fs::remove_all(openBenchFolder);
        return buildHistory(openBenchFolder, openedHistorySize);
    }();
    platform::InMemorySecretStore secrets;
    for (auto _ : state) rilo::DatabaseStorage opened(file, secrets);
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const int reportDescriptor = ::dup(STDOUT_FILENO);
    std::ofstream report("/proc/self/fd/" + std::to_string(reportDescriptor));
    const int devNull = ::open("/dev/null", O_WRONLY);
    std::fflush(stdout);
    ::dup2(devNull, STDOUT_FILENO);
    ::close(devNull);

    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    for (const auto& folder : {benchFolder, openBenchFolder})
        if (!folder.empty()) fs::remove_all(folder, ignored);
    return 0;
}
