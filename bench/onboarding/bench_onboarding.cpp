// What the onboarding costs the user. The practice: from the dictation key's
// release to done(text) for 3 s of speech, beside the platform recogniser's
// transcription of the same recording alone; the difference is the manager's
// own overhead (the recorder hand-over, the hops to the worker and back).
// The recorder is a fake that hands back the recording at once, so neither
// figure includes the microphone. The permission refresh: the four checks
// one refresh reads off the main thread every 0.8 s while the permissions
// step shows (needs the test desktop's PulseAudio and accessibility bus:
// run under scripts/lib/with-test-services).
#include <benchmark/benchmark.h>

#include <chrono>

#include "RiloApp/onboarding/DesktopPermissionProvider.h"
#include "RiloApp/onboarding/OnboardingDictationManager.h"
#include "bench/support/LoopScheduler.h"
#include "stt/AppleSpeechEngine.h"
#include "tests/RiloApp/state/Fakes.h"
#include "tests/accessibility/FakeKeyMonitor.h"
#include "tests/audio/SpeechAudio.h"

using namespace rilo;
using Clock = std::chrono::steady_clock;

namespace {

RecordingBytes threeSecondsOfSpeech(const testaudio::ScratchFolder& scratch) {
    const auto spoken =
        testaudio::makeSpeech(scratch.path(), "speech", "please send the report to the whole team today");
    const auto trimmed = scratch.path() / "three-seconds.wav";
    testaudio::run({"sox", spoken.string(), trimmed.string(), "trim", "0", "3"});
    RecordingBytes recording;
    appendSamples(recording, testaudio::readWav(trimmed).samples);
    return recording;
}

void BM_PracticeReleaseToDone(benchmark::State& bench) {
    testaudio::ScratchFolder scratch;
    const RecordingBytes recording = threeSecondsOfSpeech(scratch);

    benchsupport::LoopScheduler scheduler;
    OnboardingDictationManager::Services services;
    services.scheduler = &scheduler;
    auto recorder = std::make_unique<testsupport::FakeRecorder>();
    recorder->recording = recording;
    auto* fakeRecorder = recorder.get();
    services.audioRecorder = std::move(recorder);
    services.speechEngine = std::make_unique<AppleSpeechEngine>();
    auto keys = std::make_unique<testing::FakeKeyMonitor>();
    auto* keyboard = keys.get();
    services.keyMonitor = std::move(keys);
    OnboardingDictationManager manager(std::move(services));

    manager.setupSpeech();
    scheduler.runUntil([&] { return manager.status.get() != DictationStatus::settingUp(); });
    if (manager.status.get() != DictationStatus::ready()) {
        bench.SkipWithError("the platform recogniser is not available");
        return;
    }
    manager.startListeningForHotkey();
    for (auto _ : bench) {
        keyboard->fnDown();
        scheduler.runUntil([&] { return fakeRecorder->isRecording(); });
        const auto settled = Clock::now() + std::chrono::milliseconds(20);
        scheduler.runUntil([&] { return Clock::now() >= settled; });  // the recorder's start has come back
        const auto released = Clock::now();
        keyboard->fnUp();
        scheduler.runUntil([&] {
            const auto kind = manager.status.get().kind();
            return kind == DictationStatus::Kind::done || kind == DictationStatus::Kind::error;
        });
        bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - released).count());
    }
    bench.counters["transcript_chars"] = static_cast<double>(manager.transcribedText.get().size());
}

void BM_TranscribeAlone(benchmark::State& bench) {
    testaudio::ScratchFolder scratch;
    const RecordingBytes recording = threeSecondsOfSpeech(scratch);
    AppleSpeechEngine engine;
    if (!engine.setup()) {
        bench.SkipWithError("the platform recogniser is not available");
        return;
    }
    std::string text;
    for (auto _ : bench) {
        const auto start = Clock::now();
        text = engine.transcribe(recording, 16000);
        bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    bench.counters["transcript_chars"] = static_cast<double>(text.size());
}

void BM_PermissionRefresh(benchmark::State& bench) {
    struct NoAlerts final : platform::AlertPresenter {
        int run(const platform::Alert&) override { return -1; }
    } alerts;
    DesktopPermissionProvider provider(alerts);
    int granted = 0;
    for (auto _ : bench) {
        granted = 0;
        for (const Permission permission : allPermissions) granted += provider.isGranted(permission) ? 1 : 0;
    }
    bench.counters["granted"] = granted;
}

}  // namespace

BENCHMARK(BM_PracticeReleaseToDone)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranscribeAlone)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PermissionRefresh)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
