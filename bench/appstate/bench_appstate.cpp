// How long the user waits after releasing the dictation key: from
// stopDictation to the injector's call, for 5 s of speech transcribed by the
// platform recogniser, split into the stop (recorder hand-over), the
// transcription, the processing (shortcut check and polish) and the output
// (up to the insertion). The recorder, the web service and the injector are
// fakes that answer at once, so the figures are the state's own cost plus
// the recogniser's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/RiloConstants.h"
#include "stt/AppleSpeechEngine.h"
#include "tests/RiloApp/state/Fakes.h"
#include "tests/audio/SpeechAudio.h"

using namespace rilo;
using Clock = std::chrono::steady_clock;

namespace {

// A main loop on the benchmark's own thread, in real time.
class LoopScheduler final : public platform::Scheduler {
public:
    platform::Subscription after(platform::Seconds delay, std::function<void()> work) override {
        return add(delay, platform::Seconds(0), std::move(work));
    }
    platform::Subscription every(platform::Seconds interval, std::function<void()> work) override {
        return add(interval, interval, std::move(work));
    }
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->posted.push_back(std::move(work));
        }
        state_->wake.notify_all();
    }
    const platform::Clock& clock() const override { return platform::SystemClock::shared(); }

    template <typename Predicate>
    void runUntil(Predicate done) {
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(state_->mutex);
                if (!state_->posted.empty()) {
                    work = std::move(state_->posted.front());
                    state_->posted.pop_front();
                } else {
                    auto next = state_->timers.end();
                    for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it)
                        if (next == state_->timers.end() || it->second.due < next->second.due) next = it;
                    const auto now = Clock::now();
                    if (next != state_->timers.end() && next->second.due <= now) {
                        work = next->second.work;
                        if (next->second.interval.count() > 0)
                            next->second.due += std::chrono::duration_cast<Clock::duration>(next->second.interval);
                        else
                            state_->timers.erase(next);
                    } else {
                        const auto until = next == state_->timers.end()
                                               ? now + std::chrono::milliseconds(5)
                                               : std::min(next->second.due, now + std::chrono::milliseconds(5));
                        state_->wake.wait_until(lock, until);
                        continue;
                    }
                }
            }
            work();
        }
    }

private:
    struct Timer {
        Clock::time_point due;
        platform::Seconds interval;
        std::function<void()> work;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> posted;
        std::map<std::uint64_t, Timer> timers;
        std::uint64_t nextId = 0;
    };

    platform::Subscription add(platform::Seconds delay, platform::Seconds interval, std::function<void()> work) {
        std::uint64_t id;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextId++;
            state_->timers.emplace(id, Timer{Clock::now() + std::chrono::duration_cast<Clock::duration>(delay),
                                             interval, std::move(work)});
        }
        state_->wake.notify_all();
        return platform::Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->timers.erase(id);
            }
        });
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void BM_StopToInsertion(benchmark::State& bench) {
    testaudio::ScratchFolder scratch;
    const auto spoken = testaudio::makeSpeech(
        scratch.path(), "speech",
        "please send the quarterly report to the whole team before the meeting on friday morning");
    // The sentence lasts a little over 5 s; its first 5 s are the dictation.
    const auto fiveSeconds = scratch.path() / "five-seconds.wav";
    testaudio::run({"sox", spoken.string(), fiveSeconds.string(), "trim", "0", "5"});
    RecordingBytes recording;
    appendSamples(recording, testaudio::readWav(fiveSeconds).samples);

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

}  // namespace

BENCHMARK(BM_StopToInsertion)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
