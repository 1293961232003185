// Throughput of the batch recogniser on the scripted fixture models: decoding
// of 15 s windows (with the share of time spent inside model calls against
// the decoding loop's own work), and a 10-minute recording transcribed from a
// file through memory and through a temporary file, with real-time factor
// and peak memory. Run one transcription benchmark per process when comparing
// memory (--benchmark_filter), since the peak is the process's own.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "Sonavex/asr/AsrManager.h"
#include "Sonavex/asr/TdtDecoderV3.h"
#include "platform/foundation/Paths.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

using namespace sonavex;
namespace fs = std::filesystem;

namespace {

constexpr int kWindowFrames = 188;

const fs::path& fixtureFolder() {
    static const fs::path folder = wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3");
    return folder;
}

// A window with a token on every fourth frame (duration 1) and blanks between.
platform::MLMultiArray scriptedEncoderOutput() {
    platform::MLMultiArray output({1, 1024, kWindowFrames}, platform::MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < kWindowFrames; ++t) {
        output.setValue({0, 0, t}, t % 4 == 0 ? 100.0 + static_cast<double>(t) : 0.0);
        output.setValue({0, 1, t}, 1.0);
        output.setValue({0, 2, t}, 0.9);
    }
    return output;
}

void BM_DecodeWindow(benchmark::State& state) {
    const auto decoderModel = platform::MLModel::load(fixtureFolder() / "Decoder.mlmodelc");
    const auto jointModel = platform::MLModel::load(fixtureFolder() / "JointDecision.mlmodelc");
    const platform::MLMultiArray encoderOutput = scriptedEncoderOutput();
    const TdtDecoderV3 decoder(ASRConfig::defaultConfig());
    TdtDecoderState decoderState(2);
    std::size_t tokens = 0;
    for (auto _ : state) {
        decoderState.reset();
        const TdtHypothesis hypothesis = decoder.decodeWithTimings(encoderOutput, kWindowFrames, kWindowFrames,
                                                                   decoderModel, jointModel, decoderState, 0, false, 0);
        tokens = hypothesis.ySequence.size();
        benchmark::DoNotOptimize(tokens);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["windows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

    // The same model calls on their own: one joint call per frame, one decoder
    // call to prime and one per token.
    const auto jointCalls = static_cast<std::size_t>(kWindowFrames);
    const std::size_t decoderCalls = 1 + tokens;
    const platform::MLMultiArray step({1, 1024, 1}, platform::MLMultiArrayDataType::float32);
    const platform::MLMultiArray projection({1, 640, 1}, platform::MLMultiArrayDataType::float32);
    const platform::MLDictionaryFeatureProvider jointInput{{"encoder_step", step}, {"decoder_step", projection}};
    const platform::MLMultiArray targets({1, 1}, platform::MLMultiArrayDataType::int32);
    platform::MLMultiArray targetLength({1}, platform::MLMultiArrayDataType::int32);
    targetLength.data<std::int32_t>()[0] = 1;
    const platform::MLDictionaryFeatureProvider decoderInput{{"targets", targets},
                                                             {"target_length", targetLength},
                                                             {"h_in", decoderState.hiddenState},
                                                             {"c_in", decoderState.cellState}};
    constexpr int kRounds = 20;
    const auto callsStart = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < jointCalls; ++i) benchmark::DoNotOptimize(jointModel.prediction(jointInput));
        for (std::size_t i = 0; i < decoderCalls; ++i) benchmark::DoNotOptimize(decoderModel.prediction(decoderInput));
    }
    const double callsPerWindow =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - callsStart).count() / kRounds;
    const auto loopStart = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        decoderState.reset();
        benchmark::DoNotOptimize(decoder.decodeWithTimings(encoderOutput, kWindowFrames, kWindowFrames, decoderModel,
                                                           jointModel, decoderState, 0, false, 0));
    }
    const double windowSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count() / kRounds;
    state.counters["model_call_share"] = callsPerWindow / windowSeconds;
    state.counters["loop_share"] = 1.0 - callsPerWindow / windowSeconds;
    state.counters["us_per_model_call"] = 1e6 * callsPerWindow / static_cast<double>(jointCalls + decoderCalls);
    state.counters["tokens_per_window"] = static_cast<double>(tokens);
}
BENCHMARK(BM_DecodeWindow)->Unit(benchmark::kMillisecond);

// Anonymous (heap) and file-backed (mapped) resident memory, in MB.
struct Resident {
    double anonymous = 0;
    double file = 0;
};

Resident residentMegabytes() {
    std::ifstream status("/proc/self/status");
    Resident resident;
    std::string key;
    double kilobytes = 0;
    std::string unit;
    while (status >> key) {
        if (key == "RssAnon:" && status >> kilobytes >> unit) resident.anonymous = kilobytes / 1024.0;
        if (key == "RssFile:" && status >> kilobytes >> unit) resident.file = kilobytes / 1024.0;
    }
    return resident;
}

// Samples the resident memory every millisecond while it lives and keeps the peaks.
class PeakSampler {
public:
    PeakSampler()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const Resident now = residentMegabytes();
                  peakAnonymous_ = std::max(peakAnonymous_.load(), now.anonymous);
                  peakFile_ = std::max(peakFile_.load(), now.file);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    double peakAnonymous() const { return peakAnonymous_; }
    double peakFile() const { return peakFile_; }

private:
    std::atomic<double> peakAnonymous_{0};
    std::atomic<double> peakFile_{0};
    std::jthread thread_;
};

// Ten minutes of scripted speech (a token every half second) as a float WAV file.
const fs::path& tenMinuteRecording() {
    static const fs::path path = [] {
        const fs::path file = platform::temporaryDirectory() / ("sonavex-bench-" + std::to_string(getpid()) + ".wav");
        constexpr std::size_t kFrames = 600 * 16000 / wrenly_test::kSamplesPerFrame;
        constexpr std::size_t kBlockFrames = 1000;
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        // Written block by block, so that making it does not raise the peak being measured.
        for (std::size_t first = 0; first < kFrames; first += kBlockFrames) {
            std::vector<wrenly_test::ScriptedFrame> frames(std::min(kBlockFrames, kFrames - first));
            for (std::size_t f = 0; f < frames.size(); ++f) {
                if ((first + f) % 6 == 0) frames[f] = {static_cast<int>(1 + (first + f) % 8000), 1, 0.9f};
            }
            const std::vector<float> audio = wrenly_test::scriptedAudio(frames);
            sf_writef_float(out, audio.data(), static_cast<sf_count_t>(audio.size()));
        }
        sf_close(out);
        return file;
    }();
    return path;
}

void transcribeTenMinutes(benchmark::State& state, bool streamingEnabled) {
    const fs::path& file = tenMinuteRecording();
    ASRConfig config;
    config.streamingEnabled = streamingEnabled;
    AsrManager manager(config);
    manager.initialize(AsrModels::load(fixtureFolder(), std::nullopt, AsrModelVersion::v3));
    const Resident before = residentMegabytes();
    double audioSeconds = 0;
    double processingSeconds = 0;
    double peakAnonymous = 0;
    double peakFile = 0;
    for (auto _ : state) {
        PeakSampler sampler;
        const auto start = std::chrono::steady_clock::now();
        const ASRResult result = manager.transcribe(file, AudioSource::system);
        processingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += result.duration;
        benchmark::DoNotOptimize(result.text.size());
        peakAnonymous = std::max(peakAnonymous, sampler.peakAnonymous());
        peakFile = std::max(peakFile, sampler.peakFile());
    }
    state.counters["rtf"] = processingSeconds / audioSeconds;
    state.counters["rtfx"] = audioSeconds / processingSeconds;
    // Growth over what was resident before the first transcription: heap
    // (samples, windows, model tensors) and mapped file pages.
    state.counters["heap_growth_MB"] = peakAnonymous - before.anonymous;
    state.counters["mapped_growth_MB"] = peakFile - before.file;
}

void BM_TranscribeTenMinutesFromDisk(benchmark::State& state) {
    transcribeTenMinutes(state, true);
}
void BM_TranscribeTenMinutesInMemory(benchmark::State& state) {
    transcribeTenMinutes(state, false);
}
BENCHMARK(BM_TranscribeTenMinutesFromDisk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TranscribeTenMinutesInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove(platform::temporaryDirectory() / ("sonavex-bench-" + std::to_string(getpid()) + ".wav"), ignored);
    return 0;
}
