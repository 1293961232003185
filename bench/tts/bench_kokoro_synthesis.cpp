// Kokoro synthesis end to end on the fixture models: a long text through the
// manager with its real-time factor; the work around the models per second of
// audio (chunking, joining with normalisation, de-essing) each beside a bare
// baseline (a plain multiply-add crossfade loop, a plain biquad loop); the
// resident memory across 200 syntheses of varied length; and the worker count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sonavex/tts/TtsModels.h"
#include "Sonavex/tts/kokoro/KokoroChunker.h"
#include "Sonavex/tts/kokoro/KokoroSynthesis.h"
#include "Sonavex/tts/kokoro/KokoroTtsManager.h"
#include "platform/ml/MLModel.h"

namespace {

namespace fs = std::filesystem;
namespace Kokoro = sonavex::KokoroSynthesizer;
using Variant = sonavex::ModelNames::TTS::Variant;

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch home holding the engine's resource files, so nothing is fetched.
struct Fixture {
    fs::path home = fs::temp_directory_path() / ("wrenly-bench-kokoro-" + std::to_string(::getpid()));
    std::unique_ptr<sonavex::KokoroTtsManager> manager;
    Fixture() {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("CI", "1", 1);
        const fs::path kokoro = home / ".cache" / "sonavex" / "Models" / "kokoro";
        writeFile(kokoro / "vocab_index.json",
                  R"({"vocab": {"h": 1, "ə": 2, "l": 3, "o": 4, "w": 5, "ɜ": 6, "ɹ": 7, "d": 8, " ": 16, ".": 4}})");
        writeFile(
            kokoro / "us_lexicon_cache.json",
            R"({"lower": {"hello": ["h", "ə", "l", "o"], "world": ["w", "ɜ", "ɹ", "l", "d"]}, "caseSensitive": {}})");
        std::string vector = "[";
        for (int i = 0; i < 256; ++i) vector += (i == 0 ? "" : ", ") + std::to_string((i % 17) / 100.0);
        writeFile(kokoro / "voices" / "af_heart.json", vector + "]");
        const auto folder = fs::path(WRENLY_BINARY_DIR) / "fixtures" / "models" / "kokoro";
        std::map<Variant, platform::MLModel> models;
        models.emplace(Variant::fiveSecond, platform::MLModel::load(folder / "kokoro_21_5s.mlmodelc"));
        models.emplace(Variant::fifteenSecond, platform::MLModel::load(folder / "kokoro_21_15s.mlmodelc"));
        manager = std::make_unique<sonavex::KokoroTtsManager>();
        manager->initialize(sonavex::TtsModels(models), std::nullopt);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

std::string text(int sentences) {
    std::string out;
    for (int i = 0; i < sentences; ++i) out += i % 2 ? "world hello world. " : "hello world hello. ";
    return out;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void BM_KokoroSynthesisLongText(benchmark::State& state) {
    auto& manager = *fixture().manager;
    const std::string input = text(static_cast<int>(state.range(0)));
    double audioSeconds = 0, wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = manager.synthesizeDetailed(input);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += static_cast<double>(result.audio.size() - 44) / 2.0 / 24000.0;
        state.counters["chunks"] = static_cast<double>(result.chunks.size());
    }
    state.counters["real_time_factor"] = audioSeconds > 0 ? wall / audioSeconds : 0;
    state.counters["workers"] = static_cast<double>(Kokoro::chunkWorkerCount());
}
BENCHMARK(BM_KokoroSynthesisLongText)->Arg(40)->Unit(benchmark::kMillisecond);

// Resident memory before and after 200 syntheses of 1 to 40 sentences.
void BM_KokoroSynthesisResidentMemory(benchmark::State& state) {
    auto& manager = *fixture().manager;
    (void)manager.synthesize(text(1));
    const long before = residentKilobytes();
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) (void)manager.synthesize(text(1 + (i * 7) % 40));
    }
    state.counters["rss_before_kb"] = static_cast<double>(before);
    state.counters["rss_after_kb"] = static_cast<double>(residentKilobytes());
}
BENCHMARK(BM_KokoroSynthesisResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

// One second of audio as ten chunks joined and normalised.
void BM_KokoroJoinPerAudioSecond(benchmark::State& state) {
    std::vector<std::vector<float>> chunks(10, std::vector<float>(2400 + 192));
    for (auto& chunk : chunks)
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = std::sin(static_cast<float>(i) * 0.01f);
    for (auto _ : state) {
        std::vector<float> joined;
        joined.reserve(chunks.size() * chunks[0].size());
        for (const auto& chunk : chunks) Kokoro::appendWithCrossfade(joined, chunk);
        auto copies = chunks;
        Kokoro::normalizeToPeak(joined, copies);
        benchmark::DoNotOptimize(joined.data());
    }
}
BENCHMARK(BM_KokoroJoinPerAudioSecond);

void BM_BareCrossfadeLoopPerAudioSecond(benchmark::State& state) {
    std::vector<std::vector<float>> chunks(10, std::vector<float>(2400 + 192));
    for (auto& chunk : chunks)
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = std::sin(static_cast<float>(i) * 0.01f);
    for (auto _ : state) {
        std::vector<float> joined;
        joined.reserve(chunks.size() * chunks[0].size());
        joined = chunks[0];
        for (std::size_t c = 1; c < chunks.size(); ++c) {
            float* tail = joined.data() + joined.size() - 192;
            for (std::size_t k = 0; k < 192; ++k) tail[k] = tail[k] + (chunks[c][k] - tail[k]) * (k / 191.0f);
            joined.insert(joined.end(), chunks[c].begin() + 192, chunks[c].end());
        }
        benchmark::DoNotOptimize(joined.data());
    }
}
BENCHMARK(BM_BareCrossfadeLoopPerAudioSecond);

void BM_KokoroDeEssPerAudioSecond(benchmark::State& state) {
    std::vector<float> joined(24000);
    for (std::size_t i = 0; i < joined.size(); ++i) joined[i] = std::sin(static_cast<float>(i) * 0.3f);
    for (auto _ : state) {
        auto copy = joined;
        std::vector<std::vector<float>> none;
        Kokoro::deEssAll(copy, none);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_KokoroDeEssPerAudioSecond);

void BM_BareBiquadLoopPerAudioSecond(benchmark::State& state) {
    std::vector<float> joined(24000);
    for (std::size_t i = 0; i < joined.size(); ++i) joined[i] = std::sin(static_cast<float>(i) * 0.3f);
    for (auto _ : state) {
        auto copy = joined;
        float z1 = 0, z2 = 0;
        const float b0 = 0.9f, b1 = -1.7f, b2 = 0.8f, a1 = -1.6f, a2 = 0.7f;
        for (float& x : copy) {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            x = y;
        }
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_BareBiquadLoopPerAudioSecond);

// Chunking the words of about one second of speech.
void BM_KokoroChunkingPerAudioSecond(benchmark::State& state) {
    const sonavex::KokoroChunker::Lexicon lexicon{{"hello", {"h", "ə", "l", "o"}},
                                                  {"world", {"w", "ɜ", "ɹ", "l", "d"}}};
    const sonavex::KokoroChunker::TokenSet allowed{"h", "ə", "l", "o", "w", "ɜ", "ɹ", "d", " ", "."};
    const std::string input = text(1);
    for (auto _ : state) {
        auto chunks =
            sonavex::KokoroChunker::chunk(input, lexicon, {}, std::nullopt, 510, false, allowed, {}, std::nullopt);
        benchmark::DoNotOptimize(chunks.data());
    }
}
BENCHMARK(BM_KokoroChunkingPerAudioSecond);

}  // namespace

BENCHMARK_MAIN();
