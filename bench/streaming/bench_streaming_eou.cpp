// One hour of speech-like audio, as the microphone hands it over (1024-frame
// buffers of 48 kHz mono float), streamed through the end-of-utterance
// recogniser with the scripted 320 ms fixture models, whose tensors have the
// real model set's shapes. Reports the speed against real time (rtfx: audio
// seconds per processing second), the resident memory after 1 and after 60
// minutes of audio, and the processing time beside a bare loop that makes the
// same model predictions on prepared inputs: the difference is the
// recogniser's own work (conversion, mel features, buffering, decoding loop).
// Buffers are converted through one resampler kept for the stream; the
// per-buffer conversion it replaced is measured beside it.
// Compare on two cores: taskset -c 0,1 build/bench/streaming/bench_streaming_eou
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"
#include "Sonavex/shared/AudioStreamConverter.h"
#include "Sonavex/streaming/StreamingEouAsrManager.h"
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

constexpr double captureRate = 48000.0;
constexpr std::size_t framesPerBuffer = 1024;
constexpr int hourSeconds = 3600;

std::filesystem::path modelFolder() {
    return wrenly_test::fixtureModelFolder("parakeet-eou-streaming") / "320ms";
}

// 2.8 s of "speech": a voice-like tone that moves between formant-ish
// frequencies every 250 ms with a syllable-rate swell, then 0.8 s of silence.
std::vector<float> speechLikeCycle() {
    const double frequencies[] = {220, 480, 910, 1450, 650, 2300, 330, 1200};
    const auto speech = static_cast<std::size_t>(2.0 * captureRate);
    std::vector<float> cycle(static_cast<std::size_t>(2.8 * captureRate), 0.0f);
    double phase = 0;
    for (std::size_t i = 0; i < speech; ++i) {
        const double t = static_cast<double>(i) / captureRate;
        const double frequency = frequencies[static_cast<std::size_t>(t / 0.25) % 8];
        phase += 2.0 * M_PI * frequency / captureRate;
        const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 4.0 * t);
        cycle[i] = static_cast<float>(0.3 * swell * (std::sin(phase) + 0.3 * std::sin(2.0 * phase)));
    }
    return cycle;
}

StreamTotals streamOneHour() {
    sonavex::StreamingEouAsrManager manager;
    manager.loadModels(modelFolder());
    const std::vector<float> cycle = speechLikeCycle();
    platform::AudioPCMBuffer buffer(platform::AudioFormat{captureRate, 1}, framesPerBuffer);
    buffer.setFrameLength(framesPerBuffer);
    const auto totalFrames = static_cast<std::size_t>(hourSeconds * captureRate);
    const auto oneMinute = static_cast<std::size_t>(60 * captureRate);
    StreamTotals totals;
    std::size_t position = 0;
    for (std::size_t sent = 0; sent < totalFrames; sent += framesPerBuffer) {
        auto samples = buffer.samples();
        for (std::size_t i = 0; i < framesPerBuffer; ++i) samples[i] = cycle[(position + i) % cycle.size()];
        position = (position + framesPerBuffer) % cycle.size();
        const auto start = Clock::now();
        (void)manager.process(buffer);
        totals.processingSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (sent < oneMinute && sent + framesPerBuffer >= oneMinute) totals.residentAfterOneMinute = residentMiB();
    }
    totals.residentAfterOneHour = residentMiB();
    totals.chunks = manager.processedChunks();
    const std::string text = manager.finish();
    totals.words = streambench::countWords(text);
    return totals;
}

void BM_StreamOneHourOfMicrophoneBuffers(benchmark::State& state) {
    StreamTotals totals;
    for (auto _ : state) totals = streamOneHour();
    streambench::report(state, totals, hourSeconds);
}
BENCHMARK(BM_StreamOneHourOfMicrophoneBuffers)->Unit(benchmark::kSecond)->Iterations(1);

// The same predictions with nothing around them: per chunk one encoder
// prediction on prepared features and caches, then the greedy steps the
// scripted joint network asks for, on reused arrays.
void BM_BarePredictionsForOneHour(benchmark::State& state) {
    const MLModel encoder = MLModel::load(modelFolder() / "streaming_encoder.mlmodelc");
    const MLModel decoder = MLModel::load(modelFolder() / "decoder.mlmodelc");
    const MLModel joint = MLModel::load(modelFolder() / "joint_decision.mlmodelc");
    sonavex::AudioMelSpectrogram mel;
    // Prepared features of one speech chunk and of one silent chunk.
    std::vector<float> speechChunk(10080);
    for (std::size_t i = 0; i < speechChunk.size(); ++i)
        speechChunk[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 910.0 * static_cast<double>(i) / 16000.0));
    std::vector<MLMultiArray> signals;
    for (const auto& chunk : {speechChunk, std::vector<float>(10080, 0.0f)}) {
        const auto features = mel.computeFlat(chunk, 0.0f);
        MLMultiArray signal({1, 128, features.numFrames}, MLMultiArrayDataType::float32);
        std::copy(features.mel.begin(), features.mel.end(), signal.data<float>());
        signals.push_back(signal);
    }
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = 64;
    MLMultiArray preCache({1, 128, 9}, MLMultiArrayDataType::float32);
    MLMultiArray channel({17, 1, 70, 512}, MLMultiArrayDataType::float32);
    MLMultiArray time({17, 1, 512, 8}, MLMultiArrayDataType::float32);
    MLMultiArray channelLength({1}, MLMultiArrayDataType::int32);
    MLMultiArray targets({1, 1}, MLMultiArrayDataType::int32);
    MLMultiArray targetLength({1}, MLMultiArrayDataType::int32);
    MLMultiArray h({1, 1, 640}, MLMultiArrayDataType::float32);
    MLMultiArray c({1, 1, 640}, MLMultiArrayDataType::float32);
    MLMultiArray step({1, 512, 1}, MLMultiArrayDataType::float32);
    targetLength.data<std::int32_t>()[0] = 1;
    targets.data<std::int32_t>()[0] = 1026;

    // The same chunk count as the hour of 320 ms chunks, speech and silence
    // in the proportion of the speech-like cycle (2.0 s of every 2.8 s).
    const std::int64_t chunks = (hourSeconds * 16000 - 10080) / 5120 + 1;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::int64_t k = 0; k < chunks; ++k) {
            const bool speech = (k % 28) < 20;
            const MLDictionaryFeatureProvider inputs{{"audio_signal", signals[speech ? 0 : 1]},
                                                     {"audio_length", length},
                                                     {"pre_cache", preCache},
                                                     {"cache_last_channel", channel},
                                                     {"cache_last_time", time},
                                                     {"cache_last_channel_len", channelLength}};
            const auto outputs = encoder.prediction(inputs);
            preCache = *outputs.multiArrayValue("new_pre_cache");
            channel = *outputs.multiArrayValue("new_cache_last_channel");
            time = *outputs.multiArrayValue("new_cache_last_time");
            channelLength = *outputs.multiArrayValue("new_cache_last_channel_len");
            const MLMultiArray& encoded = *outputs.multiArrayValue("encoded_output");
            for (std::int64_t t = 0; t < 4; ++t) {
                for (std::int64_t i = 0; i < 512; ++i)
                    step.data<float>()[i] = static_cast<float>(encoded.value({0, i, t}));
                for (int symbol = 0; symbol < 2; ++symbol) {
                    const auto predicted = decoder.prediction(MLDictionaryFeatureProvider{
                        {"targets", targets}, {"target_length", targetLength}, {"h_in", h}, {"c_in", c}});
                    const auto answer = joint.prediction(MLDictionaryFeatureProvider{
                        {"encoder_step", step}, {"decoder_step", *predicted.multiArrayValue("decoder")}});
                    const auto token = static_cast<std::int32_t>(answer.multiArrayValue("token_id")->value(0));
                    if (token == 1024) t = 4;
                    if (token == 1024 || token == 1026) break;
                    targets.data<std::int32_t>()[0] = token;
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

// A minute of 1024-frame buffers at 48 kHz, each handed to `convert`, then
// `finish` at the end of the stream.
template <class Convert, class Finish>
void convertOneMinuteOfBuffers(benchmark::State& state, Convert convert, Finish finish) {
    const std::vector<float> cycle = speechLikeCycle();
    platform::AudioPCMBuffer buffer(platform::AudioFormat{captureRate, 1}, framesPerBuffer);
    buffer.setFrameLength(framesPerBuffer);
    std::copy(cycle.begin(), cycle.begin() + framesPerBuffer, buffer.samples().begin());
    const auto buffers = static_cast<std::size_t>(60 * captureRate) / framesPerBuffer;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < buffers; ++i) convert(buffer);
        finish();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["us_per_buffer"] = 1e6 * seconds / static_cast<double>(buffers * state.iterations());
}

// Each buffer converted on its own, with a resampler set up for it.
void BM_ConvertOneMinuteOfMicrophoneBuffers(benchmark::State& state) {
    const sonavex::AudioConverter converter;
    convertOneMinuteOfBuffers(
        state,
        [&](const platform::AudioPCMBuffer& buffer) { benchmark::DoNotOptimize(converter.resampleBuffer(buffer)); },
        [] {});
}
BENCHMARK(BM_ConvertOneMinuteOfMicrophoneBuffers)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same buffers through one resampler kept for the stream, as the
// recogniser converts them.
void BM_StreamConvertOneMinuteOfMicrophoneBuffers(benchmark::State& state) {
    sonavex::AudioStreamConverter converter;
    convertOneMinuteOfBuffers(
        state, [&](const platform::AudioPCMBuffer& buffer) { benchmark::DoNotOptimize(converter.convert(buffer)); },
        [&] { benchmark::DoNotOptimize(converter.finish()); });
}
BENCHMARK(BM_StreamConvertOneMinuteOfMicrophoneBuffers)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
