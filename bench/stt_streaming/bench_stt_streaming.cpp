// What StreamingParakeetRecognizer::append costs the thread that delivers the
// audio, per 1024-frame buffer of 48 kHz mono float (one minute of buffers per
// run, the recogniser decoding on its own thread meanwhile), beside a bare copy
// of the same buffer into a mutex-guarded queue. The recogniser is set up from
// a local hub serving the scripted end-of-utterance fixture models.
// Run: build/bench/stt_streaming/bench_stt_streaming
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "Sonavex/shared/Repo.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/foundation/Paths.h"
#include "stt/StreamingParakeetRecognizer.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/LocalHub.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t framesPerBuffer = 1024;
constexpr double captureRate = 48000.0;
constexpr std::size_t buffersPerMinute = static_cast<std::size_t>(60 * captureRate) / framesPerBuffer;

platform::AudioPCMBuffer toneBuffer() {
    platform::AudioPCMBuffer buffer(platform::AudioFormat{captureRate, 1}, framesPerBuffer);
    buffer.setFrameLength(framesPerBuffer);
    auto samples = buffer.samples();
    for (std::size_t i = 0; i < framesPerBuffer; ++i)
        samples[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 910.0 * static_cast<double>(i) / captureRate));
    return buffer;
}

void BM_AppendOneMinuteOfBuffers(benchmark::State& state) {
    testsupport::LocalHub hub;
    hub.addFolder(sonavex::remotePath(sonavex::Repo::parakeetEou320), "320ms",
                  wrenly_test::fixtureModelFolder("parakeet-eou-streaming") / "320ms");
    const std::filesystem::path home = platform::temporaryDirectory() / "wrenly-bench-stt-streaming";
    setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    unsetenv("https_proxy");
    unsetenv("http_proxy");

    rilo::StreamingParakeetRecognizer recognizer;
    recognizer.setup();
    const platform::AudioPCMBuffer buffer = toneBuffer();
    double seconds = 0;
    for (auto _ : state) {
        recognizer.start();
        const auto start = Clock::now();
        for (std::size_t i = 0; i < buffersPerMinute; ++i) recognizer.append(buffer);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        benchmark::DoNotOptimize(recognizer.stop());
        state.ResumeTiming();
    }
    state.counters["us_per_append"] = 1e6 * seconds / static_cast<double>(buffersPerMinute * state.iterations());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_AppendOneMinuteOfBuffers)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CopyOneMinuteOfBuffersIntoALockedQueue(benchmark::State& state) {
    const platform::AudioPCMBuffer buffer = toneBuffer();
    std::mutex mutex;
    std::deque<platform::AudioPCMBuffer> queue;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < buffersPerMinute; ++i) {
            std::lock_guard lock(mutex);
            queue.push_back(buffer);
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        queue.clear();
        state.ResumeTiming();
    }
    state.counters["us_per_append"] = 1e6 * seconds / static_cast<double>(buffersPerMinute * state.iterations());
}
BENCHMARK(BM_CopyOneMinuteOfBuffersIntoALockedQueue)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
