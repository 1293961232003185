// The LS-EEND diarizer on the fixture step model over one hour of generated
// two-voice 8 kHz audio, pushed in 0.1 s and in 1 s pieces, with the real-time
// factor, the resident memory after 10, 30 and 60 minutes of stream, and the
// share of a 0.1 s push that its preview costs (one state copy and two silent
// flush steps, timed again on the states the stream passed through). Also
// processComplete of ten minutes. Run pinned to two cores:
//   taskset -c 0,1 build/bench/diarization/bench_lseend_diarizer
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/diarization/lseend/LSEENDDiarizer.h"
#include "bench/support/ProcessMemory.h"

using namespace sonavex;
namespace fs = std::filesystem;

namespace {

constexpr int sampleRate = 8000;

LSEENDModelDescriptor fixtureDescriptor() {
    const fs::path folder = fs::path(WRENLY_BINARY_DIR) / "fixtures" / "models" / "ls-eend" / "AMI";
    return {ModelNames::LSEEND::Variant::ami, folder / "ls_eend_ami_step.mlmodelc", folder / "ls_eend_ami_step.json"};
}

using benchsupport::residentMiB;

// One minute of two voices taking turns: 2 s of an 800 Hz voice, 1 s pause,
// 2 s of a 3000 Hz voice, 1 s pause, over faint noise. The hour repeats it.
std::vector<float> oneMinute() {
    std::vector<float> audio(static_cast<std::size_t>(sampleRate) * 60);
    std::uint32_t noise = 11;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / sampleRate;
        const double inTurn = std::fmod(t, 6.0);
        double voice = 0.0;
        if (inTurn < 2.0)
            voice = std::sin(2 * M_PI * 800 * t);
        else if (inTurn >= 3.0 && inTurn < 5.0)
            voice = std::sin(2 * M_PI * 3000 * t);
        const double edge = std::min({std::fmod(inTurn, 3.0), 2.0 - std::fmod(inTurn, 3.0), 0.05}) / 0.05;
        audio[i] = static_cast<float>(0.4 * std::max(edge, 0.0) * voice + ((noise >> 8) / 16777216.0 - 0.5) * 0.02);
    }
    return audio;
}

void streamHour(benchmark::State& state, std::size_t pieceSamples) {
    const std::vector<float> minute = oneMinute();
    const std::size_t piecesPerMinute = minute.size() / pieceSamples;
    for (auto _ : state) {
        LSEENDDiarizer diarizer(platform::MLComputeUnits::cpuOnly);
        diarizer.initialize(fixtureDescriptor());
        const auto start = std::chrono::steady_clock::now();
        for (int m = 1; m <= 60; ++m) {
            for (std::size_t p = 0; p < piecesPerMinute; ++p)
                (void)diarizer.process(std::span(minute).subspan(p * pieceSamples, pieceSamples), std::nullopt);
            if (m == 10 || m == 30 || m == 60)
                state.counters["rss_MiB_at_" + std::to_string(m) + "_min"] = residentMiB();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["real_time_factor"] = 3600.0 / seconds;
        state.counters["frames"] = static_cast<double>(diarizer.numFramesProcessed());
    }
}

void BM_StreamHourInTenthSecondPieces(benchmark::State& state) {
    streamHour(state, sampleRate / 10);
}
BENCHMARK(BM_StreamHourInTenthSecondPieces)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StreamHourInOneSecondPieces(benchmark::State& state) {
    streamHour(state, sampleRate);
}
BENCHMARK(BM_StreamHourInOneSecondPieces)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Ten minutes of 0.1 s pushes through a bare session, then the preview work
// of every push (state copy, conv_delay flush steps) repeated on its state.
void BM_PreviewShareOfTenthSecondPush(benchmark::State& state) {
    const std::vector<float> minute = oneMinute();
    const auto engine = LSEENDInferenceHelper::load(fixtureDescriptor(), platform::MLComputeUnits::cpuOnly);
    const std::vector<float> silence(static_cast<std::size_t>(engine->metadata().inputDim()), 0.0f);
    const std::int64_t delay = engine->metadata().convDelay();
    for (auto _ : state) {
        LSEENDStreamingSession session = engine->createSession(sampleRate);
        LSEENDModelState probe = engine->initialState();
        double pushSeconds = 0;
        double previewSeconds = 0;
        for (int m = 0; m < 10; ++m) {
            for (std::size_t p = 0; p < minute.size() / 800; ++p) {
                auto start = std::chrono::steady_clock::now();
                (void)session.pushAudio(std::span(minute).subspan(p * 800, 800));
                pushSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // The same work on a state of the same shapes: one copy, delay flush steps.
                probe = engine->predictStep(silence, probe, 1.0f, 1.0f).state;
                start = std::chrono::steady_clock::now();
                LSEENDModelState copy = probe.copy();
                for (std::int64_t i = 0; i < delay; ++i) copy = engine->predictStep(silence, copy, 0.0f, 1.0f).state;
                previewSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        state.counters["preview_share"] = previewSeconds / pushSeconds;
        state.counters["push_us"] = pushSeconds / 6000.0 * 1e6;
    }
}
BENCHMARK(BM_PreviewShareOfTenthSecondPush)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ProcessCompleteTenMinutes(benchmark::State& state) {
    const std::vector<float> minute = oneMinute();
    std::vector<float> tenMinutes;
    for (int m = 0; m < 10; ++m) tenMinutes.insert(tenMinutes.end(), minute.begin(), minute.end());
    LSEENDDiarizer diarizer(platform::MLComputeUnits::cpuOnly);
    diarizer.initialize(fixtureDescriptor());
    for (auto _ : state) {
        const auto timeline = diarizer.processComplete(tenMinutes, std::nullopt, false, true, nullptr);
        benchmark::DoNotOptimize(timeline);
    }
    state.counters["real_time_factor"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessCompleteTenMinutes)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
