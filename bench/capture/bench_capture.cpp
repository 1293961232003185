// Costs users feel in dictation: how long the platform engine takes to turn
// ten seconds of speech into the final text once the last buffer is in, and
// what the recorder spends on each captured block.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <thread>

#include "audio/AudioRecorder.h"
#include "audio/RecordingBytes.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "stt/AppleSpeechEngine.h"
#include "tests/audio/SpeechAudio.h"

namespace {

// Ten seconds of espeak-ng speech at 16 kHz (padded with silence to exactly 10 s).
const std::vector<float>& tenSecondsOfSpeech() {
    static const std::vector<float> samples = [] {
        testaudio::ScratchFolder folder;
        auto audio = testaudio::readWav(testaudio::makeSpeech(
            folder.path(), "bench",
            "good morning everyone, today we will go through the budget for the next quarter, then review the "
            "hiring plan and finally agree on the launch date for the new product"));
        audio.samples.resize(160000, 0.0f);
        return audio.samples;
    }();
    return samples;
}

void PlatformEngineFinalTextAfterLastBuffer(benchmark::State& state) {
    rilo::AppleSpeechEngine engine;
    if (!engine.setup()) {
        state.SkipWithError("the platform recogniser is not available");
        return;
    }
    rilo::RecordingBytes recording;
    rilo::appendSamples(recording, tenSecondsOfSpeech());
    std::size_t words = 0;
    (void)engine.transcribe(recording, 16000);  // loads the decoder once, as the application's first dictation does
    for (auto _ : state) {
        const std::string text = engine.transcribe(recording, 16000);
        words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
        benchmark::DoNotOptimize(text);
    }
    state.counters["words"] = static_cast<double>(words);
    state.counters["audio_s"] = 10;
}
BENCHMARK(PlatformEngineFinalTextAfterLastBuffer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same speech pushed into a live recognition task in real time, as the
// recorder delivers it: the time from the last buffer to the final text.
void PlatformLiveFinalTextAfterLastBuffer(benchmark::State& state) {
    auto recognizer = platform::PocketSphinxRecognizer::make("en-US");
    const auto& speech = tenSecondsOfSpeech();
    std::size_t words = 0;
    for (auto _ : state) {
        auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
        std::promise<std::string> finalText;
        std::atomic<bool> answered{false};
        auto task =
            recognizer->recognitionTask(request, [&](const std::optional<platform::SpeechRecognitionResult>& result,
                                                     const std::optional<platform::SpeechRecognitionError>& error) {
                if ((error || (result && result->isFinal)) && !answered.exchange(true))
                    finalText.set_value(result ? result->formattedString : std::string());
            });
        state.PauseTiming();
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < speech.size(); at += 1024) {
            const std::size_t count = std::min<std::size_t>(1024, speech.size() - at);
            request->append(
                platform::AudioPCMBuffer::fromInterleaved({16000, 1}, std::span(speech).subspan(at, count)));
            std::this_thread::sleep_until(started + std::chrono::microseconds((at + count) * 1000000 / 16000));
        }
        state.ResumeTiming();
        request->endAudio();
        const std::string text = finalText.get_future().get();
        words = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1;
    }
    state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(PlatformLiveFinalTextAfterLastBuffer)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void RecorderPerBuffer(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    rilo::AudioRecorder recorder("wrenly_bench_no_source");
    platform::AudioFormatConverter converter({rate, 1}, {16000, 1});
    std::vector<float> tone(1024);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] =
            0.3f * std::sin(2 * std::numbers::pi_v<float> * 440 * static_cast<float>(i) / static_cast<float>(rate));
    const auto block = platform::AudioPCMBuffer::fromInterleaved({rate, 1}, tone);
    for (auto _ : state) recorder.processAudioBuffer(block, &converter);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
// A fixed count keeps the recording (which only grows) at about ten minutes of audio.
BENCHMARK(RecorderPerBuffer)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace

int main(int argc, char** argv) {
    // The recorder's and the engine's debug lines go to a scratch home folder.
    testaudio::ScratchFolder home;
    setenv("HOME", home.path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
