// "Save & Sync" of a two-hour meeting of 30,000 segments, to be read beside
// one frame (16 ms). BM_SyncMeetingNoteMainThread is what the press costs the
// main thread: taking the note, the phase change and handing the upload to the
// task runner, plus the main thread's handling of the created note. The other
// two measure what grows with the meeting and runs on the task runner: the
// segment objects with the raw notes, and the log line's character count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "RiloApp/state/MeetingNoteUpload.h"
#include "platform/foundation/ManualScheduler.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"
#include "tests/RiloApp/state/Fakes.h"

using namespace rilo;

namespace {

// The store and the debug log go to a scratch folder, removed at exit.
struct ScratchHome {
    std::filesystem::path folder = platform::temporaryDirectory() / ("wrenly-bench-" + platform::Uuid().uuidString());
    ScratchHome() {
        std::filesystem::create_directories(folder);
        ::setenv("HOME", folder.c_str(), 1);
    }
    ~ScratchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const std::filesystem::path& scratch() {
    static const ScratchHome home;
    return home.folder;
}

// Two hours, 30,000 segments taking turns, a few words each.
std::shared_ptr<const MeetingNote> twoHourNote() {
    static const auto note = [] {
        MeetingNote made;
        made.id = "local-1";
        made.title = "Quarterly planning";
        made.participants = {"Ada", "Grace", "Alan"};
        made.durationSeconds = 7200;
        made.meetingApp = "Zoom";
        constexpr int segments = 30000;
        for (int i = 0; i < segments; ++i) {
            TranscriptSegment segment{i % 2 ? "Them" : "You", "we will ship item " + std::to_string(i) + " on Friday",
                                      7200.0 * i / segments};
            made.transcript += segment.speaker + ": " + segment.content + "\n";
            made.segments.push_back(std::move(segment));
        }
        return std::make_shared<const MeetingNote>(std::move(made));
    }();
    return note;
}

void BM_SyncMeetingNoteMainThread(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    platform::InMemorySecretStore secrets;
    platform::NotificationCenter notifications;
    testsupport::FakeWebService web;
    testsupport::FakeWorkspace workspace;
    testsupport::FakeClipboard clipboard;
    auto services = testsupport::fakeServices(scratch() / "Wrenly" / "wrenly.sqlite", secrets, scheduler, web,
                                              workspace, clipboard, notifications);
    auto runner = std::make_unique<testsupport::ManualTaskRunner>();
    auto* jobs = runner.get();
    services.runner = std::move(runner);
    auto meetings = std::make_unique<testsupport::FakeMeetingManager>();
    auto* manager = meetings.get();
    services.meetingManager = std::move(meetings);
    AppState app(std::move(services));
    const auto note = twoHourNote();

    for (auto _ : state) {
        state.PauseTiming();
        manager->note_ = note;
        manager->phase_ = MeetingPhase::complete;
        app.phase = AppState::Phase::meetingComplete;
        scheduler.runPending();
        state.ResumeTiming();

        app.syncMeetingNote();

        state.PauseTiming();
        jobs->runOne();  // the upload, off the main thread in the application
        state.ResumeTiming();

        scheduler.runPending();  // the created note comes back to the main thread

        state.PauseTiming();
        while (jobs->runAll()) scheduler.runPending();
        state.ResumeTiming();
    }
    state.counters["segments"] = static_cast<double>(note->segments.size());
    state.counters["uploads"] = static_cast<double>(web.createdNotes.size());
}
BENCHMARK(BM_SyncMeetingNoteMainThread)->Unit(benchmark::kMillisecond);

void BM_SegmentObjectsAndRawNotes(benchmark::State& state) {
    const auto note = twoHourNote();
    for (auto _ : state) benchmark::DoNotOptimize(meetingNoteUpload(*note));
    state.counters["segments"] = static_cast<double>(note->segments.size());
    state.counters["transcriptBytes"] = static_cast<double>(note->transcript.size());
}
BENCHMARK(BM_SegmentObjectsAndRawNotes)->Unit(benchmark::kMillisecond);

void BM_SyncLogLine(benchmark::State& state) {
    const auto note = twoHourNote();
    for (auto _ : state) benchmark::DoNotOptimize(meetingSyncLogLine(*note));
}
BENCHMARK(BM_SyncLogLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
