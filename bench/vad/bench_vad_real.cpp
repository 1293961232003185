// The voice-activity detector on the published Silero VAD v5 network (the
// folder the build converts when scripts/install-deps could fetch it) over a
// minute of real speech: espeak-ng sentences by two voices between silence
// and pink noise. For one and for two cores it reports the speed against real
// time (rtfx: audio seconds per processing second) of a whole recording and of
// the same audio as a stream, the share of a chunk's time spent in the model
// call against the detector's own chunking and state handling, and beside it
// ONNX Runtime
// running the original file over the same audio in 512-sample steps.
//
// Usage: build/bench/vad/bench_vad_real [seconds of audio, default 60]
// Each core count runs in a child process pinned to that many cores, with as
// many model threads: libtorch and ONNX Runtime fix their pools at first use.
// Every figure is the best of three runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/vad/VadManager.h"
#include "bench/support/CpuAffinity.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavex::VadManager;

namespace {

constexpr int kRate = VadManager::sampleRate;

fs::path realModelBase() {
    return wrenly_test::fixtureModelFolder("silero-vad-real");
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<float> wavSamples(const fs::path& file) {
    return testaudio::readWav(file).samples;
}

// Sentences by two voices, each followed by 1.5 s of silence or of pink noise
// at about -30 dBFS, repeated to `seconds`.
std::vector<float> speechRecording(const fs::path& folder, double seconds) {
    const std::vector<std::string> texts = {"Good morning, let us look at the budget.",
                                            "The second quarter closed above the plan.",
                                            "We will meet again on Thursday afternoon."};
    const std::vector<std::pair<std::string, std::string>> voices = {{"en-us+m3", "140"}, {"en-gb+f3", "180"}};
    const fs::path noiseFile = folder / "pink.wav";
    testaudio::run({"sox", "-D", "-R", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16", noiseFile.string(),
                    "synth", "1.5", "pinknoise", "vol", "0.063"});
    const std::vector<float> noise = wavSamples(noiseFile);
    std::vector<float> once;
    int index = 0;
    for (const auto& [voice, speed] : voices) {
        for (const std::string& text : texts) {
            const fs::path raw = folder / ("raw" + std::to_string(index) + ".wav");
            const fs::path file = folder / ("sentence" + std::to_string(index) + ".wav");
            testaudio::run({"espeak-ng", "-v", voice, "-s", speed, "-w", raw.string(), text});
            testaudio::run(
                {"sox", "-D", raw.string(), "-r", std::to_string(kRate), "-c", "1", "-b", "16", file.string()});
            const std::vector<float> sentence = wavSamples(file);
            once.insert(once.end(), sentence.begin(), sentence.end());
            if (index++ % 2 == 0) {
                once.insert(once.end(), noise.begin(), noise.end());
            } else {
                once.insert(once.end(), noise.size(), 0.0f);
            }
        }
    }
    const auto wanted = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> samples;
    while (samples.size() < wanted) samples.insert(samples.end(), once.begin(), once.end());
    samples.resize(wanted);
    return samples;
}

// The share of the detector's time per chunk spent in the model call: each
// chunk through the detector, then the same call alone on inputs prepared
// beforehand from the detector's own states, one after the other so that
// other work on the machine weighs on both alike. Times over all runs.
struct ChunkTimes {
    double detector = 0;
    double modelAlone = 0;
};

ChunkTimes chunkTimes(VadManager& manager, const platform::MLModel& model, std::span<const float> samples,
                      const std::vector<sonavex::VadResult>& results) {
    using platform::MLMultiArray;
    using platform::MLMultiArrayDataType;
    std::vector<platform::MLDictionaryFeatureProvider> inputs;
    std::vector<sonavex::VadState> states;
    sonavex::VadState state = sonavex::VadState::initial();
    for (std::size_t k = 0; k < results.size(); ++k) {
        MLMultiArray audio({1, 4160}, MLMultiArrayDataType::float32);
        MLMultiArray hidden({1, 128}, MLMultiArrayDataType::float32);
        MLMultiArray cell({1, 128}, MLMultiArrayDataType::float32);
        audio.fillZero();
        float* audioData = audio.data<float>();
        std::copy(state.context.begin(), state.context.end(), audioData);
        const std::size_t start = k * VadManager::chunkSize;
        const std::size_t count = std::min<std::size_t>(VadManager::chunkSize, samples.size() - start);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), count, audioData + 64);
        std::copy(state.hiddenState.begin(), state.hiddenState.end(), hidden.data<float>());
        std::copy(state.cellState.begin(), state.cellState.end(), cell.data<float>());
        inputs.push_back({{"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
        states.push_back(state);
        state = results[k].outputState;
    }
    ChunkTimes times;
    float sink = 0;
    const platform::MLPredictionOptions oneThread{.maximumThreads = 1};  // as the detector calls it
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const auto chunk =
            samples.subspan(k * VadManager::chunkSize,
                            std::min<std::size_t>(VadManager::chunkSize, samples.size() - k * VadManager::chunkSize));
        auto start = Clock::now();
        sink += manager.processChunk(chunk, states[k]).probability;
        times.detector += secondsSince(start);
        start = Clock::now();
        sink += static_cast<float>(model.prediction(inputs[k], oneThread).multiArrayValue("vad_output")->value(0));
        times.modelAlone += secondsSince(start);
    }
    if (sink < 0) std::puts("");
    return times;
}

double onnxRuntimeSeconds(const fs::path& samplesFile, int threads) {
    const fs::path weights = WRENLY_VAD_WEIGHTS_DIR;
    setenv("NODE_PATH", (weights / "node_modules").c_str(), 1);
    const std::string printed =
        testaudio::output({"node", std::string(WRENLY_SOURCE_DIR) + "/tests/fixtures/models/silero_vad_reference.js",
                           (weights / "silero_vad.onnx").string(), samplesFile.string(), std::to_string(threads), "3"});
    const auto at = printed.find("\"seconds\":");
    return at == std::string::npos ? -1 : std::atof(printed.c_str() + at + 10);
}

// One core count, in its own process.
int measure(int cores, const fs::path& samplesFile) {
    benchsupport::pinToInheritedCpus(cores);
    std::ifstream in(samplesFile, std::ios::binary);
    std::vector<float> samples(static_cast<std::size_t>(fs::file_size(samplesFile) / sizeof(float)));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const double audioSeconds = double(samples.size()) / kRate;

    VadManager manager(sonavex::VadConfig::defaultConfig(), realModelBase());
    (void)manager.process(std::span<const float>(samples).first(VadManager::chunkSize * 4));  // warm-up

    // The best of three runs of each path, so that other work on the machine
    // counts as little as it can.
    constexpr int kRuns = 3;
    std::vector<sonavex::VadResult> results;
    double wholeSeconds = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        results = manager.process(samples);
        wholeSeconds = std::min(wholeSeconds, secondsSince(start));
    }
    const std::size_t segments = manager.segmentSpeech(results, std::int64_t(samples.size())).size();

    double streamSeconds = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        sonavex::VadStreamState stream = manager.makeStreamState();
        for (std::size_t at = 0; at < samples.size(); at += VadManager::chunkSize) {
            const auto chunk = std::span<const float>(samples).subspan(
                at, std::min<std::size_t>(VadManager::chunkSize, samples.size() - at));
            stream = manager.processStreamingChunk(chunk, stream).state;
        }
        streamSeconds = std::min(streamSeconds, secondsSince(start));
    }

    const platform::MLModel model =
        platform::MLModel::load(realModelBase() / "Models" / "silero-vad" / "silero-vad-unified-256ms-v6.0.0.mlmodelc");
    (void)model.prediction(platform::MLDictionaryFeatureProvider{
        {"audio_input", platform::MLMultiArray({1, 4160}, platform::MLMultiArrayDataType::float32)},
        {"hidden_state", platform::MLMultiArray({1, 128}, platform::MLMultiArrayDataType::float32)},
        {"cell_state", platform::MLMultiArray({1, 128}, platform::MLMultiArrayDataType::float32)}});  // warm-up
    ChunkTimes times;
    for (int run = 0; run < kRuns; ++run) {
        const ChunkTimes one = chunkTimes(manager, model, samples, results);
        times.detector += one.detector;
        times.modelAlone += one.modelAlone;
    }
    const double modelShare = times.modelAlone / times.detector;
    const double ownMicroseconds =
        1e6 * (times.detector - times.modelAlone) / (kRuns * static_cast<double>(results.size()));
    const double runtimeSeconds = onnxRuntimeSeconds(samplesFile, cores);

    std::printf(
        "%d core%s  whole rtfx %7.1f  stream rtfx %7.1f  model calls %5.1f%%  own work %5.1f%% (%.0f us per chunk)  "
        "onnxruntime rtfx %7.1f  (%zu chunks, %zu segments, %.3f ms per chunk)\n",
        cores, cores == 1 ? " " : "s", audioSeconds / wholeSeconds, audioSeconds / streamSeconds, 100.0 * modelShare,
        100.0 * (1.0 - modelShare), ownMicroseconds, runtimeSeconds > 0 ? audioSeconds / runtimeSeconds : 0.0,
        results.size(), segments, 1e3 * wholeSeconds / double(results.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--cores") return measure(std::atoi(argv[2]), argv[3]);
    if (!fs::exists(realModelBase() / "Models" / "silero-vad")) {
        std::fprintf(stderr, "no converted network under %s: run scripts/install-deps, then build\n",
                     realModelBase().c_str());
        return 1;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    testaudio::ScratchFolder folder;
    const std::vector<float> samples = speechRecording(folder.path(), seconds);
    const fs::path samplesFile = folder.path() / "samples.f32";
    std::ofstream(samplesFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    std::printf("%.1f s of speech, silence and noise; 4096-sample chunks (ours), 512-sample steps (onnxruntime)\n",
                seconds);
    std::fflush(stdout);
    for (const int cores : {1, 2}) {
        setenv("OMP_NUM_THREADS", std::to_string(cores).c_str(), 1);
        testaudio::run({"/proc/self/exe", "--cores", std::to_string(cores), samplesFile.string()});
    }
    return 0;
}
