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
    // A new run of the application over the same folder, in which `account`
    // is found signed in (none: not known yet).
    void launch(const std::optional<std::string>& account = "user-a") {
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
        if (account) writer->accountIdentified(account);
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
        if (auto kept = MeetingJournal(file, [](const std::string&) {}).recover()) return kept->note;
        return std::nullopt;
    }
    [[nodiscard]] std::optional<std::string> accountOnDisk() const {
        if (auto kept = MeetingJournal(file, [](const std::string&) {}).recover()) return kept->account;
        return std::nullopt;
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

// A meeting is offered to the account that recorded it alone: a run that
// finds a journal waits until the account is known, offers it to that
// account, removes it for another, and keeps one whose account was never
// known without offering it to anyone.
TEST(MeetingJournalWriter, AKeptMeetingIsOfferedToItsOwnAccountOnly) {
    using Account = std::optional<std::string>;
    struct Case {
        const char* name;
        Account recordedBy;
        std::vector<Account> thenSignedIn;  // in order, in the next run
        bool offered;
        bool kept;
    };
    const std::vector<Case> cases{
        {"the same account", "user-a", {"user-a"}, true, true},
        {"not known yet, then the same account", "user-a", {std::nullopt, "user-a"}, true, true},
        {"another account", "user-b", {"user-a"}, false, false},
        {"nobody signs in", "user-a", {}, false, true},
        {"recorded while the account was unknown", std::nullopt, {"user-a"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalRig rig;
        rig.launch(c.recordedBy);
        rig.record();
        rig.say(0, "hello there", 1);
        EXPECT_EQ(rig.accountOnDisk(), c.recordedBy);

        rig.launch(std::nullopt);  // killed while recording
        EXPECT_EQ(rig.manager->currentNote.get(), nullptr) << "nothing is offered before the account is known";
        for (const auto& account : c.thenSignedIn) rig.writer->accountIdentified(account);
        EXPECT_EQ(rig.manager->currentNote.get() != nullptr, c.offered);
        EXPECT_EQ(rig.manager->phase.get(), c.offered ? MeetingPhase::complete : MeetingPhase::idle);
        EXPECT_EQ(fs::exists(rig.file), c.kept);
        if (c.offered) {
            EXPECT_THAT(rig.manager->currentNote.get()->transcript, testing::HasSubstr("hello there"));
        }
    }
}

// In the run that recorded it: a meeting begun before the account was known
// is the account's that is then found signed in, and another account signing
// in over it ends it.
TEST(MeetingJournalWriter, TheAccountFoundDuringTheMeetingOwnsItAndAnotherEndsIt) {
    JournalRig rig;
    rig.launch(std::nullopt);
    rig.record();
    rig.say(0, "hello there", 1);
    rig.writer->accountIdentified("user-a");
    EXPECT_EQ(rig.accountOnDisk(), "user-a");
    rig.stop();
    ASSERT_TRUE(rig.manager->currentNote.get());
    EXPECT_EQ(rig.accountOnDisk(), "user-a") << "the note keeps the account";

    rig.writer->accountIdentified("user-a");
    EXPECT_TRUE(rig.manager->currentNote.get());
    rig.writer->accountIdentified("user-b");
    rig.settle();
    EXPECT_EQ(rig.manager->currentNote.get(), nullptr);
    EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::idle);
    EXPECT_FALSE(fs::exists(rig.file));
}

// Signing out while the note is being made (a recogniser's stop or the batch
// transcription still under way) ends the meeting there: nothing is
// published or written afterwards, and the next meeting starts from nothing.
TEST(MeetingJournalWriter, ASignOutWhileTheNoteIsMadeLeavesNothingBehind) {
    struct Case {
        const char* name;
        bool speech;  // the live text makes the note; without it the batch transcription does
    };
    for (const auto& c : {Case{"during a recogniser's stop", true}, Case{"during the batch transcription", false}}) {
        SCOPED_TRACE(c.name);
        JournalRig rig;
        rig.record();
        if (c.speech) rig.say(0, "hello there", 1);
        const auto signOut = [&rig] { rig.notifications.post(rilo::wrenlySignedOut); };
        if (c.speech) {
            rig.shop.made.at(1)->whenStopped = signOut;  // the microphone side's, stopped first
        } else {
            rig.engine.whileTranscribing = signOut;
        }
        rig.stop();
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::idle);
        EXPECT_EQ(rig.manager->currentNote.get(), nullptr);
        EXPECT_FALSE(fs::exists(rig.file));
        for (const auto& recognizer : rig.shop.made) EXPECT_TRUE(recognizer->stopped) << recognizer->kind;

        rig.shop.made.at(1)->whenStopped = nullptr;
        rig.engine.whileTranscribing = nullptr;
        const std::size_t before = rig.shop.made.size();
        rig.record();
        ASSERT_EQ(rig.manager->phase.get(), MeetingPhase::recording);
        rig.say(before, "a new meeting", 1);
        rig.stop();
        ASSERT_TRUE(rig.manager->currentNote.get());
        EXPECT_THAT(rig.manager->currentNote.get()->transcript, testing::HasSubstr("a new meeting"));
        EXPECT_THAT(rig.manager->currentNote.get()->transcript, testing::Not(testing::HasSubstr("hello")));
        EXPECT_TRUE(fs::exists(rig.file));
    }
}
