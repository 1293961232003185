// The journal that follows a real meeting manager (with fakes for its
// services and virtual time): what is on disk while a meeting records and
// once its note is built, when the file goes, and the note a leftover
// journal offers at the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting/MeetingJournalWriter.h"
#include "platform/foundation/ManualScheduler.h"
#include "service/RiloAPIClient.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/meeting/RecordingFakes.h"
#include "tests/support/ManualTaskRunner.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace meetingtest;
using rilo::MeetingJournal;
using rilo::MeetingManager;
using rilo::MeetingPhase;
using rilo::SignInIdentity;

const SignInIdentity userA{"user-a", "sign-in-a"};

struct JournalRig {
    testsupport::ScratchFolder scratch{"wrenly-journal-writer"};
    fs::path folder = scratch.path();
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
    MeetingJournal::Rename rename;  // the file operation of the runs launched from now on; none: the real one

    JournalRig() {
        // Notes carry the scheduler's time, and kept meetings age by the wall clock.
        scheduler.manualClock().set(std::chrono::system_clock::now());
        launch();
    }
    // A new run of the application over the same folder, in which `who` is
    // found signed in (none: not known yet).
    void launch(const std::optional<SignInIdentity>& who = userA) {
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
        journal = std::make_unique<MeetingJournal>(
            file, [](const std::string&) {}, rename);
        writer = std::make_unique<rilo::MeetingJournalWriter>(*manager, *journal, notifications);
        if (who) writer->accountIdentified(*who);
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
    // The transcripts of every meeting kept in the folder, newest first.
    [[nodiscard]] std::vector<std::string> keptOnDisk() const {
        std::vector<std::string> transcripts;
        for (const auto& kept : MeetingJournal(file, [](const std::string&) {}).keptMeetings())
            transcripts.push_back(kept.meeting.note.transcript);
        return transcripts;
    }
    [[nodiscard]] std::string offered() const {
        const auto note = manager->currentNote.get();
        return manager->phase.get() == MeetingPhase::complete && note ? note->transcript : "";
    }
    // The user syncs or dismisses the note shown.
    void dismiss() {
        manager->reset();
        settle();
    }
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

// A meeting is offered to its owner alone: a run that finds a journal waits
// until the sign-in is known, offers it to the account that recorded it (or,
// when that account was unknown, to the same sign-in), removes another
// account's, and keeps the rest on disk unoffered. Journals from before
// sign-ins were named go to the first start that continues the stored session.
TEST(MeetingJournalWriter, AKeptMeetingIsOfferedToItsOwnerOnly) {
    using Who = std::optional<SignInIdentity>;
    const SignInIdentity userB{"user-b", "sign-in-b"};
    const SignInIdentity unknownA{std::nullopt, "sign-in-a"};
    const SignInIdentity laterSignInA{"user-a", "sign-in-a2"};
    const SignInIdentity continuedA{"user-a", "sign-in-a2", /*takesUnmarkedMeetings=*/true};
    struct Case {
        const char* name;
        Who recordedBy;  // none: recorded before anything was known, as journals from before sign-ins were named
        std::vector<SignInIdentity> thenSignedIn;  // in order, in the next run
        bool offered;
        bool kept;
    };
    const std::vector<Case> cases{
        {"the same account", userA, {userA}, true, true},
        {"the account not known yet, then the same account",
         userA,
         {SignInIdentity{std::nullopt, "sign-in-a2"}, laterSignInA},
         true,
         true},
        {"another account", userB, {userA}, false, false},
        {"nobody signs in", userA, {}, false, true},
        {"recorded while the account was unknown, same sign-in", unknownA, {userA}, true, true},
        {"recorded while the account was unknown, still unknown", unknownA, {unknownA}, true, true},
        {"recorded while the account was unknown, another sign-in since", unknownA, {laterSignInA}, false, true},
        {"from before sign-ins were named, at the start that continues the session",
         std::nullopt,
         {continuedA},
         true,
         true},
        {"from before sign-ins were named, after a new sign-in", std::nullopt, {laterSignInA}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalRig rig;
        rig.launch(c.recordedBy);
        rig.record();
        rig.say(0, "hello there", 1);
        EXPECT_EQ(rig.accountOnDisk(), c.recordedBy ? c.recordedBy->account : std::nullopt);

        rig.launch(std::nullopt);  // killed while recording
        EXPECT_EQ(rig.manager->currentNote.get(), nullptr) << "nothing is offered before the sign-in is known";
        for (const auto& who : c.thenSignedIn) rig.writer->accountIdentified(who);
        EXPECT_EQ(rig.manager->currentNote.get() != nullptr, c.offered);
        EXPECT_EQ(rig.manager->phase.get(), c.offered ? MeetingPhase::complete : MeetingPhase::idle);
        EXPECT_EQ(fs::exists(rig.file), c.kept);
        if (c.offered) {
            EXPECT_THAT(rig.offered(), testing::HasSubstr("hello there"));
        }
    }
}

// A meeting kept from a run whose account was unknown is not replaced by the
// next run's meeting: it moves aside, and once the new meeting's note is
// synced or dismissed (or that run is killed too) each is offered in turn,
// newest first.
TEST(MeetingJournalWriter, AKeptMeetingIsNeverOverwrittenAndEachIsOfferedInTurn) {
    for (const bool killedDuringTheSecond : {false, true}) {
        SCOPED_TRACE(killedDuringTheSecond ? "killed during the second meeting" : "the second meeting's note synced");
        JournalRig rig;
        rig.launch(SignInIdentity{std::nullopt, "sign-in-a"});
        rig.record();
        rig.say(0, "first meeting words", 1);
        const auto firstMeeting = std::chrono::system_clock::now() - std::chrono::hours(1);
        fs::last_write_time(rig.file, fs::file_time_type::clock::now() - std::chrono::hours(1));

        // Killed; the next run records before the profile has named the account.
        rig.launch(std::nullopt);
        const std::size_t before = rig.shop.made.size();
        rig.record();
        rig.say(before, "second meeting words", 1);
        const auto kept = rig.keptOnDisk();
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_THAT(kept[0], testing::HasSubstr("second meeting words"));
        EXPECT_THAT(kept[1], testing::HasSubstr("first meeting words"));
        rig.writer->accountIdentified(userA);
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::recording) << "the meeting under way stays";

        if (killedDuringTheSecond) {
            rig.launch(userA);
        } else {
            rig.stop();
            EXPECT_THAT(rig.offered(), testing::HasSubstr("second meeting words"));
            EXPECT_EQ(rig.keptOnDisk().size(), 2u);
        }
        EXPECT_THAT(rig.offered(), testing::HasSubstr("second meeting words"));
        rig.dismiss();
        ASSERT_THAT(rig.offered(), testing::HasSubstr("first meeting words"));
        EXPECT_NEAR(std::chrono::duration<double>(rig.manager->currentNote.get()->endTime - firstMeeting).count(), 0,
                    60)
            << "it keeps its own time";
        rig.launch(userA);
        EXPECT_THAT(rig.offered(), testing::HasSubstr("first meeting words")) << "until it is dealt with";
        rig.dismiss();
        EXPECT_EQ(rig.offered(), "");
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::idle);
        EXPECT_TRUE(fs::is_empty(rig.folder));
    }
}

// A kept meeting waits 30 days for its account, counted from its end; the
// account's own sign-out removes every meeting kept for it, and no other.
TEST(MeetingJournalWriter, AKeptMeetingGoesAfterThirtyDaysOrWithItsAccountsSignOut) {
    struct Case {
        const char* name;
        std::chrono::hours age;
        bool offered;
    };
    for (const auto& c : {Case{"29 days old", std::chrono::hours(29 * 24), true},
                          Case{"31 days old", std::chrono::hours(31 * 24), false}}) {
        SCOPED_TRACE(c.name);
        JournalRig rig;
        rig.record();
        rig.say(0, "hello there", 1);
        fs::last_write_time(rig.file, fs::file_time_type::clock::now() - c.age);
        rig.launch(userA);
        EXPECT_EQ(rig.offered().empty(), !c.offered);
        EXPECT_EQ(fs::exists(rig.file), c.offered);
    }

    JournalRig rig;
    const SignInIdentity earlierUnknown{std::nullopt, "sign-in-0"};
    for (const auto& who : {earlierUnknown, userA, userA}) {
        rig.launch(std::nullopt);
        const std::size_t before = rig.shop.made.size();
        rig.record();
        rig.say(before, "said under " + *who.signIn, 1);
        rig.writer->accountIdentified(who);
    }
    rig.launch(userA);
    ASSERT_THAT(rig.offered(), testing::HasSubstr("said under sign-in-a"));
    ASSERT_EQ(rig.keptOnDisk().size(), 3u);
    rig.notifications.post(rilo::wrenlySignedOut);
    rig.settle();
    EXPECT_EQ(rig.offered(), "");
    EXPECT_THAT(rig.keptOnDisk(), testing::ElementsAre(testing::HasSubstr("said under sign-in-0")));
}

// A sign-out takes this run's meeting and the meetings kept for the account
// or sign-in that signed out, never a meeting kept for someone else, also
// not one still in the journal's own file after a crash.
TEST(MeetingJournalWriter, ASignOutRemovesOnlyTheMeetingsOfWhoSignedOut) {
    const SignInIdentity earlierUnknown{std::nullopt, "sign-in-0"};
    const SignInIdentity userB{"user-b", "sign-in-b"};
    struct Case {
        const char* name;
        bool killed;  // the run that recorded it ended during the meeting
        SignInIdentity signsInThenOut;
        bool kept;
    };
    const std::vector<Case> cases{
        {"kept from a killed run, another user signs in and out", true, userB, true},
        {"left kept by a new sign-in in the run that recorded it, which signs out", false, userB, true},
        {"kept from a killed run, its own sign-in signs in and out", true, SignInIdentity{"user-a", "sign-in-0"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JournalRig rig;
        rig.launch(earlierUnknown);
        rig.record();
        rig.say(0, "hello there", 1);
        if (c.killed) {
            rig.launch(std::nullopt);
        } else {
            rig.stop();
        }
        rig.writer->accountIdentified(c.signsInThenOut);
        rig.settle();
        ASSERT_EQ(rig.keptOnDisk().size(), 1u);
        rig.notifications.post(rilo::wrenlySignedOut);
        rig.settle();
        EXPECT_EQ(rig.offered(), "");
        EXPECT_EQ(rig.keptOnDisk().size(), c.kept ? 1u : 0u);
        rig.launch(earlierUnknown);
        EXPECT_EQ(rig.offered().empty(), !c.kept) << "still its own sign-in's";
    }
}

// A kept meeting that cannot move aside (a full disk) is not replaced by the
// next meeting: that one is not journalled, and the kept one stays whole
// through it, its note and its dismissal, then is offered to its sign-in.
TEST(MeetingJournalWriter, AKeptMeetingThatCannotMoveAsideOutlivesTheNextMeeting) {
    JournalRig rig;
    rig.launch(SignInIdentity{std::nullopt, "sign-in-a"});
    rig.record();
    rig.say(0, "earlier meeting words", 1);

    rig.rename = [](const fs::path& from, const fs::path& to, std::error_code& error) {
        if (to.filename().string().find(".kept-") != std::string::npos)
            error = std::make_error_code(std::errc::no_space_on_device);
        else
            fs::rename(from, to, error);
    };
    rig.launch(std::nullopt);  // killed; the next run records before the account is known
    const std::size_t before = rig.shop.made.size();
    rig.record();
    rig.say(before, "new meeting words", 1);
    const auto onlyTheEarlier = testing::ElementsAre(testing::HasSubstr("earlier meeting words"));
    EXPECT_THAT(rig.keptOnDisk(), onlyTheEarlier);
    rig.writer->accountIdentified(userA);
    rig.stop();
    EXPECT_THAT(rig.offered(), testing::HasSubstr("new meeting words"));
    EXPECT_THAT(rig.keptOnDisk(), onlyTheEarlier);
    rig.dismiss();
    EXPECT_THAT(rig.keptOnDisk(), onlyTheEarlier);
    EXPECT_THAT(rig.offered(), testing::HasSubstr("earlier meeting words"));
    rig.dismiss();
    EXPECT_TRUE(fs::is_empty(rig.folder));
}

// In the run that recorded it: a meeting begun before the account was known
// is the account's that is then found signed in, and another account signing
// in over it ends it.
TEST(MeetingJournalWriter, TheAccountFoundDuringTheMeetingOwnsItAndAnotherEndsIt) {
    JournalRig rig;
    rig.launch(std::nullopt);
    rig.record();
    rig.say(0, "hello there", 1);
    rig.writer->accountIdentified(userA);
    EXPECT_EQ(rig.accountOnDisk(), "user-a");
    rig.stop();
    ASSERT_TRUE(rig.manager->currentNote.get());
    EXPECT_EQ(rig.accountOnDisk(), "user-a") << "the note keeps the account";

    rig.writer->accountIdentified(userA);
    EXPECT_TRUE(rig.manager->currentNote.get());
    rig.writer->accountIdentified(SignInIdentity{"user-b", "sign-in-b"});
    rig.settle();
    EXPECT_EQ(rig.manager->currentNote.get(), nullptr);
    EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::idle);
    EXPECT_FALSE(fs::exists(rig.file));
}

// A meeting recorded while the account was unknown, then a new sign-in in
// the same run (the session was refused and someone signed in again): whose
// it is cannot be told, so it leaves the manager but stays on disk, offered
// to no one but its own sign-in.
TEST(MeetingJournalWriter, ANewSignInOverAMeetingOfAnUnknownAccountLeavesItKeptAndUnoffered) {
    JournalRig rig;
    rig.launch(SignInIdentity{std::nullopt, "sign-in-a"});
    rig.record();
    rig.say(0, "hello there", 1);
    rig.stop();
    ASSERT_THAT(rig.offered(), testing::HasSubstr("hello there"));

    rig.writer->accountIdentified(SignInIdentity{"user-b", "sign-in-b"});
    rig.settle();
    EXPECT_EQ(rig.offered(), "");
    EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::idle);
    EXPECT_THAT(rig.keptOnDisk(), testing::ElementsAre(testing::HasSubstr("hello there")));
    rig.launch(SignInIdentity{"user-b", "sign-in-b"});
    EXPECT_EQ(rig.offered(), "");
    rig.launch(SignInIdentity{std::nullopt, "sign-in-a"});
    EXPECT_THAT(rig.offered(), testing::HasSubstr("hello there"));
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
