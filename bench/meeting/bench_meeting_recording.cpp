// A two-hour meeting's live text as the meeting manager receives it: one
// recogniser update every 250 ms, the speaking side's whole text growing by
// a word each time, turns changing every ten seconds, both recognisers
// keeping their whole meeting's text. Each update goes through the merge into
// the live timeline, the rebuild of the live transcript and the debug line
// (written to a scratch home folder's debug log).
//
// Measured: the cost of one update at the start of the meeting and in its
// last minute, beside a bare append of the same words to a string; and the
// stop's note building for the finished timeline, beside a bare join of the
// timeline's lines.
//
//   build/bench/meeting/bench_meeting_recording
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "meeting/MeetingManager.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/meeting/RecordingFakes.h"
#include "tests/support/ManualTaskRunner.h"

namespace {

using namespace meetingtest;
using rilo::MeetingManager;

constexpr int kUpdates = 2 * 60 * 60 * 4;  // two hours, four a second
constexpr int kTurnUpdates = 40;           // ten seconds per turn
constexpr int kMeasuredUpdates = 240;      // one minute

const std::vector<std::string> kWords{"so",   "the",   "quarterly", "numbers", "look",     "better",
                                      "than", "we",    "expected",  "but",     "shipping", "costs",
                                      "are",  "still", "rising",    "and",     "that",     "worries",
                                      "me",   "a",     "little",    "because", "margins",  "matter"};

// Update i: which side speaks and the word its text grows by.
bool themAt(int update) {
    return (update / kTurnUpdates) % 2 == 1;
}
const std::string& wordAt(int update) {
    return kWords[static_cast<std::size_t>(update) % kWords.size()];
}

struct Meeting {
    platform::ManualScheduler scheduler;
    FakeDesktop desktop;
    RecognizerShop shop;
    FakeSystemAudio* system = nullptr;
    FakeMicrophone microphone;
    FakeEngine engine;
    testsupport::ManualTaskRunner* runner = nullptr;
    platform::NotificationCenter notifications;
    std::unique_ptr<MeetingManager> manager;
    std::string micText, sysText;
    int next = 0;

    Meeting() {
        MeetingManager::Services services;
        services.eventStore = std::make_unique<ClosedCalendar>();
        services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
        services.fetchStreamingToken = [](std::stop_token) { return std::string("token"); };
        services.recognizers = shop.factory();
        auto audio = std::make_unique<FakeSystemAudio>();
        system = audio.get();
        services.systemAudio = std::move(audio);
        auto ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
        runner = ownRunner.get();
        services.runner = std::move(ownRunner);
        services.notifications = &notifications;
        manager = std::make_unique<MeetingManager>(scheduler, std::move(services));
        manager->configure(&microphone, &engine);
        engine.isLoaded = true;
        manager->startRecording();
        settle();
    }
    void settle() {
        do scheduler.runPending();
        while (runner->runAll());
    }
    // The next recogniser update, a quarter of a second after the last.
    void update() {
        scheduler.advance(platform::Seconds(0.25));
        const bool them = themAt(next);
        std::string& text = them ? sysText : micText;
        if (!text.empty()) text += ' ';
        text += wordAt(next);
        // The system side's recogniser is made first.
        shop.made[them ? 0 : 1]->say(text);
        scheduler.runPending();
        ++next;
    }
};

void TextUpdateAtStart(benchmark::State& state) {
    Meeting meeting;
    for (auto _ : state) meeting.update();
    state.counters["segments"] = static_cast<double>(meeting.manager->liveTimeline.size());
}
BENCHMARK(TextUpdateAtStart)->Iterations(kMeasuredUpdates)->Unit(benchmark::kMicrosecond);

void TextUpdateAtEnd(benchmark::State& state) {
    Meeting meeting;
    while (meeting.next < kUpdates - kMeasuredUpdates) meeting.update();
    for (auto _ : state) meeting.update();
    state.counters["segments"] = static_cast<double>(meeting.manager->liveTimeline.size());
    state.counters["chars"] = static_cast<double>(meeting.manager->liveTranscript.get().size());
}
BENCHMARK(TextUpdateAtEnd)->Iterations(kMeasuredUpdates)->Unit(benchmark::kMicrosecond);

// The baseline: the same words appended to one string.
void BareStringAppend(benchmark::State& state) {
    std::string transcript;
    int update = 0;
    for (auto _ : state) {
        transcript += ' ';
        transcript += wordAt(update++);
        benchmark::DoNotOptimize(transcript.data());
    }
}
BENCHMARK(BareStringAppend)->Iterations(kMeasuredUpdates)->Unit(benchmark::kMicrosecond);

// The finished two-hour timeline, built once.
const std::vector<rilo::TranscriptSegment>& twoHourTimeline() {
    static const std::vector<rilo::TranscriptSegment> timeline = [] {
        Meeting meeting;
        while (meeting.next < kUpdates) meeting.update();
        return meeting.manager->liveTimeline;
    }();
    return timeline;
}

void NoteFromTimeline(benchmark::State& state) {
    const auto& timeline = twoHourTimeline();
    Meeting meeting;
    for (auto _ : state) {
        state.PauseTiming();
        meeting.manager->phase = rilo::MeetingPhase::recording;
        meeting.manager->liveTimeline = timeline;
        meeting.system->capturing = true;
        meeting.system->levels = rilo::LevelStream::make();
        state.ResumeTiming();
        meeting.manager->stopRecording();
        meeting.settle();
    }
    state.counters["segments"] = static_cast<double>(timeline.size());
}
BENCHMARK(NoteFromTimeline)->Unit(benchmark::kMillisecond);

void BareJoinOfLines(benchmark::State& state) {
    const auto& timeline = twoHourTimeline();
    for (auto _ : state) {
        std::string joined;
        for (const auto& segment : timeline) {
            if (!joined.empty()) joined += '\n';
            joined += segment.speaker + ": " + segment.content;
        }
        benchmark::DoNotOptimize(joined.data());
    }
}
BENCHMARK(BareJoinOfLines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The manager's debug lines go to a scratch home folder's debug log.
    testaudio::ScratchFolder home;
    setenv("HOME", home.path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
