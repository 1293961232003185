// What vocabulary boosting adds to one full window of live recognition under
// the streaming preset (2 s + 11 s + 2 s): the CTC pass over the window's
// 15 s and the rescoring of its text against 100 terms, on the fixture
// models. Each iteration times the same window with and without boosting
// (from the buffer that completes it to its update) and reports both, their
// ratio, and the boosted window's time as a share of the 11 s chunk: live
// recognition keeps up only while a window takes less than its chunk.
// Run on two cores: taskset -c 0,1 bench_vocabulary_boosting
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "Sonavex/vocabulary/CtcTokenizer.h"
#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

using namespace sonavex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSecond = 16000;
constexpr double kChunkSeconds = 11.0;

const AsrModels& asrModels() {
    static const AsrModels loaded =
        AsrModels::load(wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3"), std::nullopt, AsrModelVersion::v3);
    return loaded;
}

std::filesystem::path ctcFolder() {
    return wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml");
}

// The rescorer reads its tokenizer from the CTC cache folder: a models
// folder of the benchmark's own, removed at exit, holds the fixture set there.
struct CtcCache {
    std::filesystem::path data =
        std::filesystem::temp_directory_path() / ("wrenly-bench-boosting-" + std::to_string(getpid()));
    CtcModels models;
    CtcCache() : models(prepare(data)) {}
    ~CtcCache() {
        std::error_code ignored;
        std::filesystem::remove_all(data, ignored);
    }
    static CtcModels prepare(const std::filesystem::path& data) {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        const auto cache = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        std::filesystem::create_directories(cache.parent_path());
        std::filesystem::copy(ctcFolder(), cache, std::filesystem::copy_options::recursive);
        return CtcModels::loadDirect(cache, CtcModelVariant::ctc110m);
    }
};

const CtcModels& ctcModels() {
    static const CtcCache cache;
    return cache.models;
}

// A word on every tenth frame. The second window starts 9 s in, half a
// fixture frame off the stream's frames, so the script is laid half a frame
// late for that window to read it.
const std::vector<float>& scriptedAudio() {
    static const std::vector<float> samples = [] {
        std::vector<wrenly_test::ScriptedFrame> frames(25 * kSecond / wrenly_test::kSamplesPerFrame);
        for (std::size_t f = 5; f < frames.size(); f += 10) frames[f] = {static_cast<int>(100 + f % 500), 1, 0.95f};
        std::vector<float> audio(wrenly_test::kSamplesPerFrame / 2, 0.0f);
        const auto scripted = wrenly_test::scriptedAudio(frames);
        audio.insert(audio.end(), scripted.begin(), scripted.end());
        return audio;
    }();
    return samples;
}

// 100 terms that run two of the window's words together with one digit
// changed, so that many word pairs reach the CTC comparison.
const CustomVocabularyContext& vocabulary() {
    static const CustomVocabularyContext loaded = [] {
        const CtcTokenizer tokenizer = CtcTokenizer::load(ctcFolder());
        CustomVocabularyContext context;
        for (int i = 0; i < 100; ++i) {
            const std::string text = "w" + std::to_string(105 + 10 * i) + "w" + std::to_string(116 + 10 * i);
            context.terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, tokenizer.encode(text));
        }
        return context;
    }();
    return loaded;
}

platform::AudioPCMBuffer secondOf(std::size_t index) {
    return platform::AudioPCMBuffer::fromInterleaved(
        {16000.0, 1}, std::span<const float>(scriptedAudio()).subspan(index * kSecond, kSecond));
}

// Seconds from the buffer that completes the second window (ending at 24 s)
// to its update; false when that window did not confirm.
std::optional<double> secondWindowSeconds(bool boosted) {
    SlidingWindowAsrManager manager(SlidingWindowAsrConfig::streaming());
    if (boosted) manager.configureVocabularyBoosting(vocabulary(), ctcModels());
    manager.start(asrModels(), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    for (std::size_t s = 0; s < 23; ++s) manager.streamAudio(secondOf(s));
    if (!updates->next(std::chrono::seconds(60))) return std::nullopt;
    const auto handedIn = Clock::now();
    manager.streamAudio(secondOf(23));
    const auto update = updates->next(std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - handedIn).count();
    manager.cancel();
    if (!update || !update->isConfirmed) return std::nullopt;
    return seconds;
}

void BM_StreamingWindowWithAndWithoutBoosting(benchmark::State& state) {
    (void)asrModels();
    (void)ctcModels();
    (void)vocabulary();
    double plain = 0;
    double boosted = 0;
    for (auto _ : state) {
        const auto without = secondWindowSeconds(false);
        const auto with = secondWindowSeconds(true);
        if (!without || !with) {
            state.SkipWithError("the timed window did not confirm");
            return;
        }
        plain += *without;
        boosted += *with;
        state.SetIterationTime(*with);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plainWindowMs"] = 1000.0 * plain / n;
    state.counters["boostedWindowMs"] = 1000.0 * boosted / n;
    state.counters["boostedOverPlain"] = boosted / plain;
    state.counters["boostedShareOfChunk"] = boosted / n / kChunkSeconds;
}
BENCHMARK(BM_StreamingWindowWithAndWithoutBoosting)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
