// The decoder-language-model recogniser on the scripted fixture models, whose
// inputs and outputs have the real model set's shapes (windows of 1 × 128 ×
// 100 mel frames, 1024-wide embeddings, 151936 scores per step).
//
// One transcription of 10 s: 1000 mel frames make 10 encoder windows and 130
// audio embeddings, a 145-token prompt and a budget of 367 tokens, of which
// the script says 350. Reported per part from the recogniser's own timing
// lines (mel, encoder windows, prefill, milliseconds per generated token),
// beside a bare loop making the same predictions on prepared inputs, with the
// resident memory once the full-size embedding table is loaded.
//
// The streaming wrapper over an hour of audio handed over in 0.5 s pieces:
// every 2 s it transcribes the newest 30 s again. Reports the speed against
// real time and the resident memory after 1 and after 60 minutes.
// Compare on two cores: taskset -c 0,1 build/bench/decoderlm/bench_decoder_lm_recogniser
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/streaming/EncoderMelSpectrogram.h"
#include "Sonavex/streaming/Qwen3AsrManager.h"
#include "Sonavex/streaming/Qwen3RoPE.h"
#include "Sonavex/streaming/Qwen3StreamingManager.h"
#include "bench/streaming/StreamTotals.h"
#include "platform/dsp/IndexOfLargest.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::MLDictionaryFeatureProvider;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using streambench::residentMiB;

constexpr std::int64_t frames10s = 1000;
constexpr std::int64_t scriptedTokens = 350;
constexpr std::int64_t promptLength = 145;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A model folder with the fixture models and a full-size, sparse embedding
// table, removed again when the benchmark ends.
class ModelFolder {
public:
    ModelFolder() : path_(platform::temporaryDirectory() / ("bench-qwen3-" + platform::Uuid().uuidString())) {
        const fs::path fixtures = wrenly_test::fixtureModelFolder("qwen3-asr");
        fs::create_directories(path_);
        for (const char* model : {"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc"})
            fs::copy(fixtures / model, path_ / model, fs::copy_options::recursive);
        fs::copy_file(fixtures / "vocab.json", path_ / "vocab.json");
        const int fd = ::open((path_ / "qwen3_asr_embeddings.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::uint32_t header[2] = {151936, 1024};
        const bool written = ::pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                             ::ftruncate(fd, 311164936) == 0;
        ::close(fd);
        if (!written) throw std::runtime_error("cannot write the embedding table");
    }
    ~ModelFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ModelFolder(const ModelFolder&) = delete;
    ModelFolder& operator=(const ModelFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Resident MiB of this process's mappings of `file` (the embedding table is
// mapped, so only the rows read occupy memory).
double residentMiBOfMapping(const fs::path& file) {
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    double kilobytes = 0;
    while (std::getline(maps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') < line.find(':'))
            inside = line.ends_with(file.string());
        else if (inside && line.starts_with("Rss:"))
            kilobytes += std::stod(line.substr(4));
    }
    return kilobytes / 1024.0;
}

std::vector<float> noisyTone(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) +
                                        (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.1);
    }
    return samples;
}

// Value j of the first audio embedding is bin j % 128 of mel frame j / 128:
// the mark 777, the count and the tokens to say (see qwen3_asr.py).
std::vector<std::vector<float>> scriptedMel() {
    std::vector<std::vector<float>> mel(128, std::vector<float>(frames10s, 0.0f));
    std::vector<float> firstEmbedding{777.0f, static_cast<float>(scriptedTokens)};
    for (std::int64_t i = 0; i < scriptedTokens; ++i) firstEmbedding.push_back(static_cast<float>(100 + i));
    for (std::size_t j = 0; j < firstEmbedding.size(); ++j) mel[j % 128][j / 128] = firstEmbedding[j];
    return mel;
}

// The recogniser's prefill and decode lines, read back as numbers.
class TimingLines {
public:
    TimingLines() {
        sonavex::AppLogger::setObserver(
            [this](std::string_view category, sonavex::AppLogger::Level, std::string_view message) {
                if (category != "Qwen3AsrManager") return;
                std::lock_guard lock(mutex_);
                const std::string text(message);
                double a = 0, b = 0, c = 0;
                if (std::sscanf(text.c_str(), "Prefill: %lfs", &a) == 1) {
                    prefill += a;
                } else if (std::sscanf(text.c_str(), "Decode: %lfs for %lf tokens (%lfms/tok)", &a, &b, &c) == 3) {
                    decode += a;
                    tokens += b;
                }
            });
    }
    ~TimingLines() { sonavex::AppLogger::setObserver(nullptr); }
    TimingLines(const TimingLines&) = delete;
    TimingLines& operator=(const TimingLines&) = delete;

    double prefill = 0, decode = 0, tokens = 0;

private:
    std::mutex mutex_;
};

void BM_Transcribe10sSaying350Tokens(benchmark::State& state) {
    const ModelFolder folder;
    const double residentBefore = residentMiB();
    sonavex::Qwen3AsrManager manager;
    manager.loadModels(folder.path(), platform::MLComputeUnits::cpuOnly);
    const double residentLoaded = residentMiB();
    const auto audio = noisyTone(160000);
    const auto mel = scriptedMel();
    sonavex::EncoderMelSpectrogram melExtractor;
    // The first prediction of each model optimises its program; not counted.
    (void)manager.transcribe(mel, std::nullopt, 512);
    double melSeconds = 0, transcribeSeconds = 0;
    TimingLines timing;
    std::size_t words = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto features = melExtractor.compute(audio);
        melSeconds += secondsSince(start);
        benchmark::DoNotOptimize(features.data());
        const auto transcribeStart = Clock::now();
        const std::string text = manager.transcribe(mel, std::nullopt, 512);
        transcribeSeconds += secondsSince(transcribeStart);
        words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ') + 1);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["mel_ms"] = 1000 * melSeconds / n;
    // The timing line gives the encoder windows and the merge to 10 ms only;
    // what the whole call took beyond the prefill and the decode steps is
    // theirs (and the text decoding's).
    state.counters["encoder_embed_ms"] = 1000 * (transcribeSeconds - timing.prefill - timing.decode) / n;
    state.counters["prefill_ms"] = 1000 * timing.prefill / n;
    // The decode steps: one per token after the first, and the one that says the end token.
    state.counters["ms_per_token"] = 1000 * timing.decode / std::max(timing.tokens, 1.0);
    state.counters["transcribe_ms"] = 1000 * transcribeSeconds / n;
    state.counters["tokens"] = static_cast<double>(words);
    state.counters["rss_before_load_MiB"] = residentBefore;
    state.counters["rss_loaded_MiB"] = residentLoaded;
    state.counters["rss_after_MiB"] = residentMiB();
    state.counters["table_resident_MiB"] = residentMiBOfMapping(folder.path() / "qwen3_asr_embeddings.bin");
}
BENCHMARK(BM_Transcribe10sSaying350Tokens)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same predictions with nothing around them: ten encoder windows, one
// prefill on a prepared prompt and 350 decode steps (the last says the end token) on reused inputs, each
// followed by the search for the largest score.
void BM_BarePredictions10s350Tokens(benchmark::State& state) {
    const ModelFolder folder;
    const MLModel encoder = MLModel::load(folder.path() / "qwen3_asr_audio_encoder_v2.mlmodelc");
    const MLModel decoder = MLModel::load(folder.path() / "qwen3_asr_decoder_stateful.mlmodelc");
    const auto mel = scriptedMel();
    std::vector<MLMultiArray> windows;
    for (std::int64_t w = 0; w < 10; ++w) {
        MLMultiArray window({1, 128, 100}, MLMultiArrayDataType::float32);
        for (std::int64_t b = 0; b < 128; ++b)
            for (std::int64_t j = 0; j < 100; ++j)
                window.data<float>()[b * 100 + j] =
                    mel[static_cast<std::size_t>(b)][static_cast<std::size_t>(w * 100 + j)];
        windows.push_back(window);
    }
    const sonavex::Qwen3RoPE rope;
    const auto [cos, sin] = rope.computeRange(0, promptLength);
    MLMultiArray hidden({1, promptLength, 1024}, MLMultiArrayDataType::float32);
    MLMultiArray prefillCos({1, promptLength, 128}, MLMultiArrayDataType::float32);
    MLMultiArray prefillSin({1, promptLength, 128}, MLMultiArrayDataType::float32);
    MLMultiArray prefillMask({1, 1, promptLength, promptLength}, MLMultiArrayDataType::float32);
    std::copy(cos.begin(), cos.end(), prefillCos.data<float>());
    std::copy(sin.begin(), sin.end(), prefillSin.data<float>());
    for (std::int64_t i = 0; i < promptLength; ++i)
        for (std::int64_t j = i + 1; j < promptLength; ++j) prefillMask.data<float>()[i * promptLength + j] = -1e9f;
    MLMultiArray stepHidden({1, 1, 1024}, MLMultiArrayDataType::float32);
    MLMultiArray stepCos({1, 1, 128}, MLMultiArrayDataType::float32);
    MLMultiArray stepSin({1, 1, 128}, MLMultiArrayDataType::float32);

    double encoderSeconds = 0, prefillSeconds = 0, decodeSeconds = 0;
    std::int64_t steps = 0;
    std::size_t token = 0;
    const auto pass = [&] {
        auto start = Clock::now();
        for (const auto& window : windows) {
            const auto output = encoder.prediction(MLDictionaryFeatureProvider{{"mel_input", window}});
            const MLMultiArray& features = *output.multiArrayValue("audio_features");
            // The script rides in the first audio embedding, the prompt's row 9.
            if (&window == &windows.front()) std::copy_n(features.data<float>(), 1024, hidden.data<float>() + 9 * 1024);
        }
        encoderSeconds += secondsSince(start);

        start = Clock::now();
        platform::MLState decoderState = decoder.makeState();
        const auto first = decoder.prediction(MLDictionaryFeatureProvider{{"hidden_states", hidden},
                                                                          {"position_cos", prefillCos},
                                                                          {"position_sin", prefillSin},
                                                                          {"attention_mask", prefillMask}},
                                              decoderState);
        token = platform::indexOfLargest({first.multiArrayValue("logits")->data<float>(), 151936})->index;
        prefillSeconds += secondsSince(start);

        start = Clock::now();
        MLDictionaryFeatureProvider step{
            {"hidden_states", stepHidden}, {"position_cos", stepCos}, {"position_sin", stepSin}};
        for (std::int64_t position = promptLength; position < promptLength + scriptedTokens; ++position) {
            stepHidden.data<float>()[0] = static_cast<float>(token);
            rope.fill(position, {stepCos.data<float>(), 128}, {stepSin.data<float>(), 128});
            step.set("attention_mask", MLMultiArray({1, 1, 1, position + 1}, MLMultiArrayDataType::float32));
            const auto output = decoder.prediction(step, decoderState);
            token = platform::indexOfLargest({output.multiArrayValue("logits")->data<float>(), 151936})->index;
            ++steps;
        }
        decodeSeconds += secondsSince(start);
    };
    // The first prediction of each model optimises its program; not counted.
    pass();
    encoderSeconds = prefillSeconds = decodeSeconds = 0;
    steps = 0;
    for (auto _ : state) {
        pass();
        benchmark::DoNotOptimize(token);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["encoder_embed_ms"] = 1000 * encoderSeconds / n;
    state.counters["prefill_ms"] = 1000 * prefillSeconds / n;
    state.counters["ms_per_token"] = 1000 * decodeSeconds / static_cast<double>(steps);
}
BENCHMARK(BM_BarePredictions10s350Tokens)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StreamOneHourInHalfSecondPieces(benchmark::State& state) {
    constexpr int hourSeconds = 3600;
    const ModelFolder folder;
    auto manager = std::make_shared<sonavex::Qwen3AsrManager>();
    manager->loadModels(folder.path(), platform::MLComputeUnits::cpuOnly);
    const auto piece = noisyTone(8000);
    streambench::StreamTotals totals;
    for (auto _ : state) {
        sonavex::Qwen3StreamingManager streaming(manager);
        totals = {};
        for (int k = 0; k < hourSeconds * 2; ++k) {
            const auto start = Clock::now();
            if (streaming.addAudio(piece)) ++totals.chunks;
            totals.processingSeconds += secondsSince(start);
            if (k + 1 == 120) totals.residentAfterOneMinute = residentMiB();
            if (k + 1 == hourSeconds) totals.residentAfterHalfAnHour = residentMiB();
        }
        const auto start = Clock::now();
        (void)streaming.finish();
        totals.processingSeconds += secondsSince(start);
        totals.residentAfterOneHour = residentMiB();
    }
    streambench::report(state, totals, hourSeconds);
}
BENCHMARK(BM_StreamOneHourInHalfSecondPieces)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
