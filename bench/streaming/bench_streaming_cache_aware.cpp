// One hour of audio streamed through the cache-aware recogniser in 1024-frame
// buffers of 16 kHz mono float, on the scripted fixture models with every
// default shape of the 1120 ms model set (encoder caches [1, 24, 70, 1024] and
// [1, 24, 1024, 8], prediction state [2, 1, 640]). The audio says a word in
// eight of every nine chunks and is silent in the ninth. Reports the speed
// against real time (rtfx), the resident memory after 1, 30 and 60 minutes
// of audio, and the processing time beside a bare loop that makes the same
// predictions on prepared inputs: the difference is the recogniser's own work
// (conversion, buffering, mel cache, tensor copies, decoding loop).
// Compare on two cores: taskset -c 0,1 build/bench/streaming/bench_streaming_cache_aware
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/streaming/NemotronStreamingAsrManager.h"
#include "StreamTotals.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace {

using streambench::residentMiB;
using streambench::StreamTotals;

using Clock = std::chrono::steady_clock;
using platform::MLDictionaryFeatureProvider;
using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr std::size_t framesPerBuffer = 1024;
constexpr std::size_t chunkSamples = 17920;
constexpr int hourSeconds = 3600;
constexpr std::size_t hourSamples = std::size_t{hourSeconds} * 16000;

std::filesystem::path modelFolder() {
    return wrenly_test::fixtureModelFolder("nemotron-streaming") / "default";
}

// The code the scripted models hear in chunk `k`: a word, or 0 for silence.
int codeOfChunk(std::size_t k) {
    return k % 9 == 8 ? 0 : 16 + static_cast<int>(k % 9);
}

StreamTotals streamOneHour() {
    sonavex::NemotronStreamingAsrManager manager;
    manager.loadModels(modelFolder());
    std::size_t reported = 0;
    manager.setPartialCallback([&reported](const std::string&) { ++reported; });
    platform::AudioPCMBuffer buffer(platform::AudioFormat{16000.0, 1}, framesPerBuffer);
    buffer.setFrameLength(framesPerBuffer);
    const std::size_t oneMinute = 60 * 16000;
    StreamTotals totals;
    for (std::size_t sent = 0; sent < hourSamples; sent += framesPerBuffer) {
        auto samples = buffer.samples();
        for (std::size_t i = 0; i < framesPerBuffer; ++i)
            samples[i] = static_cast<float>(codeOfChunk((sent + i) / chunkSamples)) / 1000.0f;
        const auto start = Clock::now();
        (void)manager.process(buffer);
        totals.processingSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (sent < oneMinute && sent + framesPerBuffer >= oneMinute) totals.residentAfterOneMinute = residentMiB();
        if (sent < 30 * oneMinute && sent + framesPerBuffer >= 30 * oneMinute)
            totals.residentAfterHalfAnHour = residentMiB();
    }
    totals.residentAfterOneHour = residentMiB();
    totals.chunks = manager.processedChunks();
    const std::string text = manager.finish();
    totals.words = streambench::countWords(text);
    return totals;
}

void BM_StreamOneHourThroughTheCacheAwareRecogniser(benchmark::State& state) {
    StreamTotals totals;
    for (auto _ : state) totals = streamOneHour();
    streambench::report(state, totals, hourSeconds);
}
BENCHMARK(BM_StreamOneHourThroughTheCacheAwareRecogniser)->Unit(benchmark::kSecond)->Iterations(1);

// The same predictions with nothing around them, on prepared and reused
// inputs: per chunk the preprocessor and the encoder (its caches carried
// over), then for a word two prediction-network and joint steps on the first
// encoder frame (the word, then the blank) and one on the second.
void BM_BarePredictionsForOneHour(benchmark::State& state) {
    const MLModel preprocessor = MLModel::load(modelFolder() / "preprocessor.mlmodelc");
    const MLModel encoder = MLModel::load(modelFolder() / "encoder" / "encoder_int8.mlmodelc");
    const MLModel decoder = MLModel::load(modelFolder() / "decoder.mlmodelc");
    const MLModel joint = MLModel::load(modelFolder() / "joint.mlmodelc");
    std::vector<MLMultiArray> audio;
    std::vector<MLMultiArray> mel;
    for (const int code : {16, 0}) {
        MLMultiArray samples({1, static_cast<std::int64_t>(chunkSamples)}, MLMultiArrayDataType::float32);
        samples.reset(code / 1000.0);
        audio.push_back(samples);
        MLMultiArray frames({1, 128, 121}, MLMultiArrayDataType::float32);
        frames.reset(code);
        mel.push_back(frames);
    }
    MLMultiArray audioLength({1}, MLMultiArrayDataType::int32);
    audioLength.data<std::int32_t>()[0] = static_cast<std::int32_t>(chunkSamples);
    MLMultiArray melLength({1}, MLMultiArrayDataType::int32);
    melLength.data<std::int32_t>()[0] = 121;
    MLMultiArray channel({1, 24, 70, 1024}, MLMultiArrayDataType::float32);
    MLMultiArray time({1, 24, 1024, 8}, MLMultiArrayDataType::float32);
    MLMultiArray cacheLength({1}, MLMultiArrayDataType::int32);
    MLMultiArray token({1, 1}, MLMultiArrayDataType::int32);
    MLMultiArray tokenLength({1}, MLMultiArrayDataType::int32);
    tokenLength.data<std::int32_t>()[0] = 1;
    MLMultiArray h({2, 1, 640}, MLMultiArrayDataType::float32);
    MLMultiArray c({2, 1, 640}, MLMultiArrayDataType::float32);
    MLMultiArray frame({1, 8, 1}, MLMultiArrayDataType::float32);
    MLMultiArray decoderStep({1, 4, 1}, MLMultiArrayDataType::float32);

    const std::size_t chunks = hourSamples / chunkSamples;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t k = 0; k < chunks; ++k) {
            const bool word = codeOfChunk(k) != 0;
            (void)preprocessor.prediction(
                MLDictionaryFeatureProvider{{"audio", audio[word ? 0 : 1]}, {"audio_length", audioLength}});
            const auto outputs = encoder.prediction(MLDictionaryFeatureProvider{{"mel", mel[word ? 0 : 1]},
                                                                                {"mel_length", melLength},
                                                                                {"cache_channel", channel},
                                                                                {"cache_time", time},
                                                                                {"cache_len", cacheLength}});
            channel = *outputs.multiArrayValue("cache_channel_out");
            time = *outputs.multiArrayValue("cache_time_out");
            cacheLength = *outputs.multiArrayValue("cache_len_out");
            const MLMultiArray& encoded = *outputs.multiArrayValue("encoded");
            if (!word) continue;
            for (std::int64_t f = 0; f < 2; ++f) {
                for (std::int64_t i = 0; i < 8; ++i)
                    frame.data<float>()[i] = static_cast<float>(encoded.value({0, i, f}));
                for (int step = 0; step < (f == 0 ? 2 : 1); ++step) {
                    const auto predicted = decoder.prediction(MLDictionaryFeatureProvider{
                        {"token", token}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}});
                    const MLMultiArray& out = *predicted.multiArrayValue("decoder_out");
                    for (std::int64_t i = 0; i < 4; ++i)
                        decoderStep.data<float>()[i] = static_cast<float>(out.value({0, i, 0}));
                    const auto answer =
                        joint.prediction(MLDictionaryFeatureProvider{{"encoder", frame}, {"decoder", decoderStep}});
                    benchmark::DoNotOptimize(answer.multiArrayValue("logits")->dataPointer());
                    token.data<std::int32_t>()[0] = step == 0 && f == 0 ? 16 : 1024;
                    h = *predicted.multiArrayValue("h_out");
                    c = *predicted.multiArrayValue("c_out");
                }
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["rtfx"] = hourSeconds / seconds;
    state.counters["processing_s"] = seconds;
    state.counters["us_per_chunk"] = 1e6 * seconds / static_cast<double>(chunks);
}
BENCHMARK(BM_BarePredictionsForOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
