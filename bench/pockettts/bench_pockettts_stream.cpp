// PocketTts streaming with the generated fixture models: the time from the
// call to the first frame beside a whole-text synthesis of the same text
// (the wait a caller saves), and, with a consumer that takes a frame only
// every few milliseconds, the peak of frames waiting in the stream for a
// text of about 30 s (1920 floats a frame). The fixture models are tiny, so
// the figures show our own overhead rather than a real model's cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "Sonavex/tts/pockettts/PocketTtsModelStore.h"
#include "Sonavex/tts/pockettts/PocketTtsStreaming.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizer.h"
#include "Sonavex/tts/pockettts/PocketTtsSynthesizerContext.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace fs = std::filesystem;
namespace synth = sonavex::PocketTtsSynthesizer;

namespace {

const char* const sentence = "The quick brown fox jumps over the lazy dog near the quiet river bank.";

// The generated repository in a scratch folder; `scripted` swaps in the
// backbone that reads each step's end-of-speech logit from the voice prompt.
struct LoadedStore {
    explicit LoadedStore(bool scripted = false)
        : base(platform::temporaryDirectory() / ("bench-pockettts-" + platform::Uuid().uuidString())) {
        const fs::path repository = base / "Models" / "pocket-tts";
        fs::create_directories(repository);
        fs::copy(wrenly_test::fixtureModelFolder("pockettts"), repository, fs::copy_options::recursive);
        if (scripted) {
            fs::remove_all(repository / "flowlm_step.mlmodelc");
            fs::copy(wrenly_test::fixtureModelFolder("pockettts-steps") / "flowlm_scripted.mlmodelc",
                     repository / "flowlm_step.mlmodelc", fs::copy_options::recursive);
        }
        store = std::make_shared<sonavex::PocketTtsModelStore>(base);
        store->loadIfNeeded();
    }
    ~LoadedStore() { fs::remove_all(base); }
    fs::path base;
    std::shared_ptr<sonavex::PocketTtsModelStore> store;
};

void BM_StreamFirstFrame(benchmark::State& state) {
    const LoadedStore loaded;
    double setupSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        synth::FrameStream stream = synth::withModelStore(
            loaded.store, [] { return synth::synthesizeStreaming(sentence, std::string("alba"), 0.7F, 1); });
        const auto made = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(stream.next());
        const auto first = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        setupSeconds += std::chrono::duration<double>(made - start).count();
        stream.stop();
    }
    state.counters["setupMs"] = 1000.0 * setupSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StreamFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// The baseline: the same text synthesised whole, without de-essing.
void BM_WholeTextSameText(benchmark::State& state) {
    const LoadedStore loaded;
    for (auto _ : state) {
        benchmark::DoNotOptimize(synth::withModelStore(
            loaded.store, [] { return synth::synthesize(sentence, std::string("alba"), 0.7F, 1, false); }));
    }
}
BENCHMARK(BM_WholeTextSameText)->Unit(benchmark::kMillisecond);

// A one-frame prompt that never ends speech, so every chunk runs to its
// frame limit: two sentences give a little over 30 s (audioSeconds).
void BM_SlowConsumerBacklog(benchmark::State& state) {
    const LoadedStore loaded(true);
    const std::string text = std::string(sentence) + " " + sentence;
    const sonavex::PocketTtsVoiceData voice{std::vector<float>(1024, -10.0F), 1};
    std::size_t peak = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        synth::FrameStream stream =
            synth::withModelStore(loaded.store, [&] { return synth::synthesizeStreaming(text, voice, 0.7F, 1); });
        frames = 0;
        while (stream.next()) {
            ++frames;
            peak = std::max(peak, stream.pendingFrames());
            std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
        }
    }
    state.counters["audioSeconds"] = static_cast<double>(frames) * 0.08;
    state.counters["peakWaitingFrames"] = static_cast<double>(peak);
    state.counters["peakWaitingBytes"] = static_cast<double>(peak * 1920 * sizeof(float));
}
BENCHMARK(BM_SlowConsumerBacklog)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
