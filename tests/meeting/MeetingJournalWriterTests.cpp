// The journal that follows a real meeting manager (with fakes for its
// services and virtual time): what is on disk while a meeting records and
// once its note is built, when the file goes, and the note a leftover
// journal offers at the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "meeting/MeetingJournalWriter.h"
#include "platform/foundation/ManualScheduler.h"
#include "platform/foundation/Paths.h"
#include "service/RiloAPIClient.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/meeting/RecordingFakes.h"
#include "tests/support/ManualTaskRunner.h"

namespace {

namespace fs = std::filesystem;
using namespace meetingtest;
using rilo::MeetingJournal;
using rilo::MeetingManager;
using rilo::MeetingPhase;

struct JournalRig {
    fs::path folder = platform::temporaryDirectory() /
                      ("wrenly-journal-writer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::path file = folder / "meeting-journal.jsonl";
    platform::ManualScheduler scheduler;
    FakeDesktop desktop;
    RecognizerShop shop;
    FakeMicrophone microphone;
    FakeEngine engine;
    testsupport::ManualTaskRunner* runner = nullptr;
    platform::NotificationCenter notifications;
    std::unique_ptr<MeetingManager> manager;
    std::unique_ptr<MeetingJournal> journal;
    std::unique_ptr<rilo::MeetingJournalWriter> writer;

    JournalRig() {
        fs::remove_all(folder);
        launch();
    }
    ~JournalRig() {
        writer.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A new run of the application over the same folder.
    void launch() {
        writer.reset();
        MeetingManager::Services services;
        services.eventStore = std::make_unique<ClosedCalendar>();
        services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
        services.log = [](platform::LogLevel, const std::string&) {};
        services.debugLine = [](const std::string&) {};
        services.fetchStreamingToken = [](std::stop_token) -> std::string { return "dg-token"; };
        services.recognizers = shop.factory();
        services.systemAudio = std::make_unique<FakeSystemAudio>();
        auto ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
        runner = ownRunner.get();
        services.runner = std::move(ownRunner);
        services.notifications = &notifications;
        manager = std::make_unique<MeetingManager>(scheduler, std::move(services));
        manager->configure(&microphone, &engine);
        engine.isLoaded = true;
        journal = std::make_unique<MeetingJournal>(file, [](const std::string&) {});
        writer = std::make_unique<rilo::MeetingJournalWriter>(*manager, *journal, notifications);
    }
    void settle() {
        do scheduler.runPending();
        while (runner->runAll());
        scheduler.runPending();
    }
    void record() {
        manager->startRecording();
        settle();
    }
    void say(std::size_t recognizer, const std::string& text, double after) {
        scheduler.advance(platform::Seconds(after));
        shop.made.at(recognizer)->say(text);
        settle();
    }
    void stop() {
        manager->stopRecording();
        settle();
    }
    // What a run that starts now would find in the file.
    [[nodiscard]] std::optional<rilo::MeetingNote> onDisk() const {
        return MeetingJournal(file, [](const std::string&) {}).recover();
    }
    static inline int counter = 0;
};

std::vector<std::string> lines(const rilo::MeetingNote& note) {
    std::vector<std::string> result;
    for (const auto& s : note.segments) result.push_back(s.speaker + ": " + s.content);
    return result;
}

}  // namespace

// Each change of the timeline is on disk at once; the finished note then
// takes the timeline's place, and a new run offers it for "Save & Sync".
TEST(MeetingJournalWriter, KeepsTheTimelineThenTheNoteAndOffersItAtTheNextStart) {
    JournalRig rig;
    rig.record();
    // Whatever the merge makes of the texts, the file holds the same timeline.
    const auto sameOnDisk = [&rig] {
        const auto recovered = rig.onDisk();
        ASSERT_TRUE(recovered);
        rilo::MeetingNote live;
        live.segments = rig.manager->liveTimeline;
        EXPECT_EQ(lines(*recovered), lines(live));
    };
    rig.say(0, "hello there", 1);
    ASSERT_EQ(rig.manager->liveTimeline.size(), 1u);
    sameOnDisk();
    rig.say(0, "hello there how are you", 1);
    sameOnDisk();
    rig.say(1, "fine thanks", 1);
    rig.say(0, "hello there how are you later on", 10);
    EXPECT_GE(rig.manager->liveTimeline.size(), 3u);
    sameOnDisk();

    rig.stop();
    ASSERT_EQ(rig.manager->phase.get(), MeetingPhase::complete);
    const auto note = rig.manager->currentNote.get();
    ASSERT_TRUE(note);
    EXPECT_EQ(nlohmann::json(*rig.onDisk()), nlohmann::json(*note));

    rig.launch();
    EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::complete);
    ASSERT_TRUE(rig.manager->currentNote.get());
    EXPECT_EQ(nlohmann::json(*rig.manager->currentNote.get()), nlohmann::json(*note));
}

// A note that has gone (synced, dismissed, thrown away with its recording, or
// its account signed out) leaves no file; a failed sync keeps it.
TEST(MeetingJournalWriter, TheFileGoesWithTheNoteAndWithTheAccount) {
    struct Case {
        const char* name;
        bool finish;  // stop the recording first
        std::function<void(JournalRig&)> end;
        bool kept;
    };
    const std::vector<Case> cases{
        {"synced or dismissed", true, [](JournalRig& r) { r.manager->reset(); }, false},
        {"recording thrown away", false, [](JournalRig& r) { r.manager->reset(); }, false},
        {"signed out after the meeting", true, [](JournalRig& r) { r.notifications.post(rilo::wrenlySignedOut); },
         false},
        {"signed out while recording", false, [](JournalRig& r) { r.notifications.post(rilo::wrenlySignedOut); },
         false},
        {"sync failed: nothing happens", true, [](JournalRig&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalRig rig;
        rig.record();
        rig.say(0, "hello there", 1);
        if (c.finish) rig.stop();
        ASSERT_TRUE(fs::exists(rig.file));
        c.end(rig);
        rig.settle();
        EXPECT_EQ(fs::exists(rig.file), c.kept);
        if (!c.kept) {
            EXPECT_EQ(rig.manager->currentNote.get(), nullptr);
            EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::idle);
        }
        rig.launch();
        EXPECT_EQ(rig.manager->currentNote.get() != nullptr, c.kept);
    }
}
