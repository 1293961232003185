// How long the user waits after releasing the dictation key: from
// stopDictation to the injector's call, for 5 s of speech transcribed by the
// platform recogniser, split into the stop (recorder hand-over), the
// transcription, the processing (shortcut check and polish) and the output
// (up to the insertion). The recorder, the web service and the injector are
// fakes that answer at once, so the figures are the state's own cost plus
// the recogniser's; beside them, the recogniser alone on the same speech.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "bench/support/LoopScheduler.h"
#include "core/RiloConstants.h"
#include "stt/AppleSpeechEngine.h"
#include "tests/RiloApp/state/Fakes.h"
#include "tests/audio/SpeechAudio.h"

using namespace rilo;
using Clock = std::chrono::steady_clock;
using benchsupport::LoopScheduler;

namespace {

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Five seconds of speech as the recorder hands a dictation over.
RecordingBytes fiveSecondsOfSpeech(const testaudio::ScratchFolder& scratch) {
    const auto spoken = testaudio::makeSpeech(
        scratch.path(), "speech",
        "please send the quarterly report to the whole team before the meeting on friday morning");
    // The sentence lasts a little over 5 s; its first 5 s are the dictation.
    const auto fiveSeconds = scratch.path() / "five-seconds.wav";
    testaudio::run({"sox", spoken.string(), fiveSeconds.string(), "trim", "0", "5"});
    RecordingBytes recording;
    appendSamples(recording, testaudio::readWav(fiveSeconds).samples);
    return recording;
}

void BM_StopToInsertion(benchmark::State& bench) {
    testaudio::ScratchFolder scratch;
    const RecordingBytes recording = fiveSecondsOfSpeech(scratch);

    LoopScheduler scheduler;
    platform::InMemorySecretStore secrets;
    platform::NotificationCenter notifications;
    testsupport::FakeWebService web;
    web.polishAnswer = "Please send the quarterly report.";
    testsupport::FakeWorkspace workspace;
    workspace.frontmost->bundleIdentifier = std::string(RiloConstants::bundleIdentifier);
    testsupport::FakeClipboard clipboard;

    AppState::Services services;
    services.databaseURL = scratch.path() / "Wrenly" / "wrenly.sqlite";
    services.secrets = &secrets;
    services.scheduler = &scheduler;
    auto recorder = std::make_unique<testsupport::FakeRecorder>();
    recorder->recording = recording;
    auto* fakeRecorder = recorder.get();
    services.audioRecorder = std::move(recorder);
    services.speechEngine = std::make_unique<AppleSpeechEngine>();
    services.parakeetEngine = std::make_unique<testsupport::FakeOnDeviceEngine>();
    auto injector = std::make_unique<testsupport::FakeInjector>();
    Clock::time_point inserted;
    bool insertedNow = false;
    injector->onInsert = [&](const std::string&) {
        inserted = Clock::now();
        insertedNow = true;
    };
    services.textInjector = std::move(injector);
    services.hotkeyManager = std::make_unique<testsupport::FakeHotkeys>();
    services.apiClient = &web;
    services.workspace = &workspace;
    services.clipboard = &clipboard;
    services.isAccessibilityTrusted = [] { return true; };
    services.screenCapture = std::make_unique<testsupport::FakeScreenCapture>();
    services.notifications = &notifications;
    AppState state(std::move(services));

    bool initialized = false;
    state.initialize([&] { initialized = true; });
    scheduler.runUntil([&] { return initialized; });
    if (!state.isModelLoaded.get()) {
        bench.SkipWithError("the platform recogniser is not available");
        return;
    }

    std::map<AppState::Phase, Clock::time_point> reached;
    auto watch = state.phase.subscribe([&](const AppState::Phase& phase) { reached[phase] = Clock::now(); });
    double stop = 0, transcription = 0, processing = 0, output = 0;
    for (auto _ : bench) {
        state.startDictation();
        scheduler.runUntil([&] { return fakeRecorder->isRecording(); });
        const auto settled = Clock::now() + std::chrono::milliseconds(20);
        scheduler.runUntil([&] { return Clock::now() >= settled; });  // the recorder's start has come back
        reached.clear();
        insertedNow = false;
        const auto released = Clock::now();
        state.stopDictation();
        scheduler.runUntil([&] { return insertedNow && state.phase.get() == AppState::Phase::idle; });
        const auto transcribing = reached.at(AppState::Phase::transcribing);
        const auto polishing = reached.at(AppState::Phase::polishing);
        const auto injecting = reached.at(AppState::Phase::injecting);
        stop += millisecondsBetween(released, transcribing);
        transcription += millisecondsBetween(transcribing, polishing);
        processing += millisecondsBetween(polishing, injecting);
        output += millisecondsBetween(injecting, inserted);
        bench.SetIterationTime(std::chrono::duration<double>(inserted - released).count());
    }
    const auto perIteration = benchmark::Counter::kAvgIterations;
    bench.counters["stop_ms"] = benchmark::Counter(stop, perIteration);
    bench.counters["transcription_ms"] = benchmark::Counter(transcription, perIteration);
    bench.counters["processing_ms"] = benchmark::Counter(processing, perIteration);
    bench.counters["output_ms"] = benchmark::Counter(output, perIteration);
    bench.counters["transcript_chars"] = static_cast<double>(state.lastTranscript.get().size());
}

// The same recording through the engine the state calls, with nothing around it.
void BM_RecogniserAlone(benchmark::State& bench) {
    testaudio::ScratchFolder scratch;
    const RecordingBytes recording = fiveSecondsOfSpeech(scratch);
    AppleSpeechEngine engine;
    if (!engine.setup()) {
        bench.SkipWithError("the platform recogniser is not available");
        return;
    }
    (void)engine.transcribe(recording, static_cast<int>(recordingSampleRate));  // the decoder is loaded
    std::size_t characters = 0;
    for (auto _ : bench) characters = engine.transcribe(recording, static_cast<int>(recordingSampleRate)).size();
    bench.counters["transcript_chars"] = static_cast<double>(characters);
}

}  // namespace

BENCHMARK(BM_StopToInsertion)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniserAlone)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
