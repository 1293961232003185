// "Save & Sync" through the real application state and web client against the
// local web service, with a fake meeting manager holding the finished note.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "AppStateFixture.h"
#include "ClientFixture.h"
#include "RiloApp/state/MeetingManagerAdapter.h"
#include "RiloApp/state/RiloAPIClientAdapter.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/meeting/RecordingFakes.h"

namespace {

using nlohmann::json;
using rilo::AppState;
using rilo::MeetingNote;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::AppStateFixture;
using testsupport::ScriptedAnswer;
using Phase = AppState::Phase;

// Test cases run side by side in processes of their own; a debug log of this
// process's own keeps their lines apart. Made before the first line is
// written, which fixes the log's place for the process; removed at exit.
struct ScratchHome {
    std::filesystem::path folder = testsupport::makeTemporaryFolder();
    ScratchHome() { ::setenv("HOME", folder.c_str(), 1); }
    ~ScratchHome() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const std::filesystem::path& scratchHome() {
    static const ScratchHome home;
    return home.folder;
}

struct SyncFixture {
    std::filesystem::path home = scratchHome();
    AppStateFixture app{false};
    testsupport::LocalWebService service;
    std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
    std::unique_ptr<rilo::RiloAPIClient> client;
    std::unique_ptr<rilo::RiloAPIClientAdapter> adapter;
    std::size_t logStart = AppStateFixture::debugLogText().size();

    using MakeMeetings = std::function<std::unique_ptr<rilo::MeetingManagerProtocol>(AppStateFixture&)>;

    // The fixture's fake meeting manager unless `makeMeetings` makes another.
    explicit SyncFixture(const MakeMeetings& makeMeetings = {}) {
        if (makeMeetings) app.meetingManager = makeMeetings(app);
        rilo::RiloAPIClient::Dependencies dependencies;
        dependencies.secrets = secrets;
        dependencies.mainScheduler = &app.scheduler;
        dependencies.runner = std::make_unique<testsupport::InlineRunner>();
        dependencies.notifications = &app.notifications;
        client = std::make_unique<rilo::RiloAPIClient>(service.baseURL(), std::move(dependencies));
        const double now = std::chrono::duration<double>(app.scheduler.clock().now().time_since_epoch()).count();
        client->setAuthToken("access-1");
        client->setRefreshToken("refresh-1");
        client->setTokenExpiresAt(now + 3600);
        adapter = std::make_unique<rilo::RiloAPIClientAdapter>(*client);
        app.api = adapter.get();
        app.state = app.make();
        app.state->initialize();
        app.settle();
        service.clearRequests();  // the start-up heartbeat
    }

    // A finished meeting, as the manager publishes it.
    std::shared_ptr<const MeetingNote> finish(MeetingNote note) {
        auto shared = std::make_shared<const MeetingNote>(std::move(note));
        app.meetings->note_ = shared;
        app.meetings->phase_ = rilo::MeetingPhase::complete;
        app.settle();
        app.changes.clear();
        return shared;
    }
    // The debug log's messages since the fixture was made, without their time stamps.
    [[nodiscard]] std::vector<std::string> log() const {
        std::vector<std::string> messages;
        std::istringstream text(AppStateFixture::debugLogText().substr(logStart));
        for (std::string line; std::getline(text, line);)
            messages.push_back(line.substr(std::min(line.find("] ") + 2, line.size())));
        return messages;
    }
    [[nodiscard]] bool logged(const std::string& message) const {
        const auto messages = log();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> sent;
        for (const auto& request : service.requests()) sent.push_back(request.method + " " + request.target);
        return sent;
    }
};

MeetingNote designReview() {
    MeetingNote note;
    note.id = "local-1";
    note.title = "Design review";
    note.participants = {"Ada", "Grace"};
    note.durationSeconds = 125.9;
    note.transcript = "You: ship it \u2014 ok";
    note.segments = {{"You", "ship it", 0.5}, {"Them", "ok", 3.25}};
    note.meetingApp = "Zoom";
    return note;
}

TEST(MeetingSync, UploadsTheNoteThenAsksForItsSummaryAndScorecard) {
    SyncFixture f;
    f.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n/1?x"}})});
    f.service.script("POST", "/api/notes/n%2F1%3Fx/summarize", {ScriptedAnswer::json(200, {})});
    f.service.script("POST", "/api/notes/n%2F1%3Fx/scorecard", {ScriptedAnswer::json(200, {})});
    f.finish(designReview());

    f.app.state->syncMeetingNote();
    EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    f.app.settle();

    EXPECT_EQ(f.targets(), (std::vector<std::string>{"POST /api/notes", "POST /api/notes/n%2F1%3Fx/summarize",
                                                     "POST /api/notes/n%2F1%3Fx/scorecard"}));
    const auto requests = f.service.requests();
    EXPECT_EQ(requests[0].json(), json::parse(R"({
        "title": "Design review",
        "rawNotes": "Participants: Ada, Grace\nDuration: 2 minutes\nApp: Zoom\n\n--- Transcript ---\nYou: ship it \u2014 ok",
        "participants": ["Ada", "Grace"], "durationSeconds": 125, "meetingApp": "Zoom",
        "segments": [{"speaker": "You", "content": "ship it", "timestampSeconds": 0.5},
                     {"speaker": "Them", "content": "ok", "timestampSeconds": 3.25}]})"));
    EXPECT_EQ(requests[1].body, "{}");
    EXPECT_THAT(requests[1].headerValues("Content-Type"), ::testing::ElementsAre("application/json"));
    EXPECT_THAT(requests[1].headerValues("Authorization"), ::testing::ElementsAre("Bearer access-1"));

    EXPECT_EQ(f.app.meetings->resets, 1);
    EXPECT_EQ(f.app.meetings->note_.get(), nullptr);
    EXPECT_EQ(f.app.states(), std::vector<std::string>{"idle"});
    EXPECT_EQ(f.app.state->errorMessage.get(), std::nullopt);
    EXPECT_THAT(f.log(), ::testing::IsSupersetOf({
                             "[Wrenly] syncMeetingNote: 'Design review' \u2014 17 chars, 2 segments, 125s",
                             "[Wrenly] syncMeetingNote: created noteId=n/1?x",
                             "[Wrenly] syncMeetingNote: requesting AI summary",
                             "[Wrenly] syncMeetingNote: summary requested",
                             "[Wrenly] syncMeetingNote: scorecard generated",
                         }));
}

TEST(MeetingSync, ABlankTranscriptIsCreatedAndScoredWithoutASummary) {
    SyncFixture f;
    f.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n1"}})});
    f.service.script("POST", "/api/notes/n1/scorecard", {ScriptedAnswer::json(500, {})});
    MeetingNote note;
    note.title = "Quiet";
    note.transcript = " \n\u00a0";
    f.finish(note);

    f.app.state->syncMeetingNote();
    f.app.settle();
    EXPECT_EQ(f.targets(), (std::vector<std::string>{"POST /api/notes", "POST /api/notes/n1/scorecard"}));
    const auto created = f.service.requests()[0].json();
    EXPECT_EQ(created.at("rawNotes"),
              "Participants: \nDuration: 0 minutes\nApp: Unknown\n\n--- Transcript ---\n \n\u00a0");
    EXPECT_FALSE(created.contains("segments"));
    EXPECT_FALSE(f.logged("[Wrenly] syncMeetingNote: requesting AI summary"));
    EXPECT_THAT(f.log(), Contains(StartsWith("[Wrenly] syncMeetingNote: scorecard failed \u2014 ")));
}

TEST(MeetingSync, AFailedSummaryRequestStillAsksForTheScorecard) {
    SyncFixture f;
    f.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n1"}})});
    f.service.script("POST", "/api/notes/n1/summarize", {ScriptedAnswer::dropped()});
    f.service.script("POST", "/api/notes/n1/scorecard", {ScriptedAnswer::json(200, {})});
    f.finish(designReview());
    f.app.state->syncMeetingNote();
    f.app.settle();
    EXPECT_EQ(f.service.requests("POST", "/api/notes/n1/scorecard").size(), 1u);
    EXPECT_TRUE(f.logged("[Wrenly] syncMeetingNote: summary requested"));
}

// The summary request is built outside the client and carries the meeting to
// the service address only while a session exists.
TEST(MeetingSync, WithoutASessionNoSummaryIsAskedFor) {
    SyncFixture f;
    f.client->logout();
    f.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n1"}})});
    f.finish(designReview());
    f.app.state->syncMeetingNote();
    f.app.settle();
    EXPECT_TRUE(f.service.requests("POST", "/api/notes/n1/summarize").empty());
    EXPECT_TRUE(f.logged("[Wrenly] syncMeetingNote: summary requested"));
}

// The service did not take the note: it stays with the meeting manager, the
// application offers "Save & Sync" again and says why, and a second attempt
// uploads it once.
TEST(MeetingSync, AnUploadThatFailsKeepsTheNoteForAnotherTry) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        const char* logLine;  // the first line after the upload
        std::string status;   // what the log line and the reason say of the answer
    };
    const std::vector<Case> cases{
        {"server error", ScriptedAnswer::json(500, {{"error", "down"}}), "[Wrenly] syncMeetingNote: created noteId=nil",
         " (HTTP status 500)"},
        {"dropped connection", ScriptedAnswer::dropped(), "[Wrenly] syncMeetingNote FAILED: ", ""},
        {"no identifier", ScriptedAnswer::json(201, {{"ok", true}}), "[Wrenly] syncMeetingNote: created noteId=nil",
         " (HTTP status 201)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncFixture f;
        f.service.script("POST", "/api/notes", {c.answer, ScriptedAnswer::json(201, {{"id", "n1"}})});
        const auto note = f.finish(designReview());

        f.app.state->syncMeetingNote();
        f.app.settle();
        EXPECT_EQ(f.targets(), std::vector<std::string>{"POST /api/notes"});
        EXPECT_EQ(f.app.meetings->note_.get(), note);
        EXPECT_EQ(f.app.meetings->resets, 0);
        EXPECT_EQ(f.app.states(), (std::vector<std::string>{"idle", "meetingComplete"}));
        EXPECT_THAT(f.app.state->errorMessage.get().value_or(""), StartsWith("Failed to sync meeting note: "));
        EXPECT_THAT(f.app.state->errorMessage.get().value_or(""), ::testing::EndsWith(c.status));
        EXPECT_THAT(f.log(), Contains(StartsWith(c.logLine)));
        if (std::string(c.logLine).ends_with("=nil")) {
            // Only the two lines of a missing identifier follow the upload.
            std::vector<std::string> syncLines;
            for (const auto& line : f.log())
                if (line.starts_with("[Wrenly] syncMeetingNote")) syncLines.push_back(line);
            EXPECT_THAT(syncLines,
                        ::testing::ElementsAre(
                            StartsWith("[Wrenly] syncMeetingNote: 'Design review'"), c.logLine,
                            "[Wrenly] syncMeetingNote: No note ID \u2014 skipping post-processing" + c.status));
        }
        f.app.advance(6.1);
        EXPECT_EQ(f.app.state->errorMessage.get(), std::nullopt);

        f.service.clearRequests();
        f.app.state->syncMeetingNote();
        f.app.state->syncMeetingNote();  // pressed twice while the first runs
        f.app.settle();
        EXPECT_EQ(f.service.requests("POST", "/api/notes").size(), 1u);
        EXPECT_EQ(f.app.meetings->note_.get(), nullptr);
        EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    }
}

TEST(MeetingSync, ANewMeetingsNoteIsKeptWhenTheOldOneIsCreated) {
    SyncFixture f;
    f.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n1"}})});
    f.finish(designReview());
    f.app.state->syncMeetingNote();
    MeetingNote next;
    next.id = "local-2";
    const auto newer = std::make_shared<const MeetingNote>(next);
    f.app.meetings->note_ = newer;
    f.app.settle();
    EXPECT_EQ(f.app.meetings->resets, 0);
    EXPECT_EQ(f.app.meetings->note_.get(), newer);
}

// The real meeting manager behind the state: its phases reach the phase
// notification, its error shows for 4 s, and "Save & Sync" resets it.
TEST(MeetingSync, TheRealManagersMeetingReachesTheApplication) {
    meetingtest::FakeDesktop desktop;
    rilo::MeetingManager::Services services;
    services.eventStore = std::make_unique<meetingtest::ClosedCalendar>();
    services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
    rilo::MeetingManager* meetings = nullptr;
    SyncFixture f([&](AppStateFixture& app) {
        auto manager = std::make_unique<rilo::MeetingManager>(app.scheduler, std::move(services));
        meetings = manager.get();
        return std::make_unique<rilo::MeetingManagerAdapter>(std::move(manager));
    });
    f.app.changes.clear();

    for (auto phase : {rilo::MeetingPhase::recording, rilo::MeetingPhase::processing}) {
        meetings->phase = phase;
        f.app.settle();
    }
    meetings->currentNote = std::make_shared<const MeetingNote>(designReview());
    meetings->phase = rilo::MeetingPhase::complete;
    f.app.settle();
    EXPECT_EQ(f.app.states(), (std::vector<std::string>{"meetingRecording", "meetingProcessing", "meetingComplete"}));

    f.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n1"}})});
    f.app.state->syncMeetingNote();
    f.app.settle();
    EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    EXPECT_EQ(meetings->phase.get(), rilo::MeetingPhase::idle);
    EXPECT_EQ(meetings->currentNote.get(), nullptr);
    EXPECT_EQ(f.service.requests("POST", "/api/notes").size(), 1u);

    meetings->phase = rilo::MeetingPhase::recording;
    f.app.settle();
    meetings->errorMessage = std::string("Capture failed");
    meetings->phase = rilo::MeetingPhase::error;
    f.app.settle();
    EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    EXPECT_EQ(f.app.state->errorMessage.get(), std::optional<std::string>("Capture failed"));
    f.app.advance(3.9);
    EXPECT_EQ(f.app.state->errorMessage.get(), std::optional<std::string>("Capture failed"));
    f.app.advance(0.2);
    EXPECT_EQ(f.app.state->errorMessage.get(), std::nullopt);
}

// A whole meeting through the application: the real meeting manager records
// with fake capture and recognisers, builds its note and hands it to "Save &
// Sync"; a meeting whose transcription fails shows its error for 4 s.
TEST(MeetingSync, AMeetingRecordedByTheRealManagerIsSyncedFromTheApplication) {
    meetingtest::FakeDesktop desktop;
    meetingtest::RecognizerShop shop;
    meetingtest::FakeSystemAudio* systemAudio = nullptr;
    testsupport::ManualTaskRunner* meetingRunner = nullptr;
    rilo::MeetingManager* meetings = nullptr;
    SyncFixture f([&](AppStateFixture& app) {
        rilo::MeetingManager::Services services;
        services.eventStore = std::make_unique<meetingtest::ClosedCalendar>();
        services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
        services.fetchStreamingToken = [](std::stop_token) { return std::string("dg-token"); };
        services.recognizers = shop.factory();
        auto audio = std::make_unique<meetingtest::FakeSystemAudio>();
        systemAudio = audio.get();
        services.systemAudio = std::move(audio);
        auto runner = std::make_unique<testsupport::ManualTaskRunner>();
        meetingRunner = runner.get();
        services.runner = std::move(runner);
        services.notifications = &app.notifications;
        auto manager = std::make_unique<rilo::MeetingManager>(app.scheduler, std::move(services));
        meetings = manager.get();
        return std::make_unique<rilo::MeetingManagerAdapter>(std::move(manager));
    });
    // The manager's own background work runs beside the application's.
    auto settle = [&] {
        do f.app.settle();
        while (meetingRunner->runAll());
    };
    f.app.changes.clear();

    f.app.state->startMeetingRecording();
    settle();
    EXPECT_EQ(f.app.states(), std::vector<std::string>{"meetingRecording"});
    ASSERT_EQ(shop.made.size(), 2u);  // the system side's first
    EXPECT_TRUE(systemAudio->capturing);
    EXPECT_TRUE(f.app.recorder->isRecording());
    EXPECT_TRUE(f.logged("[Wrenly] startMeetingRecording \u2014 current phase=idle"));
    EXPECT_THAT(f.log(), Contains(StartsWith("[Wrenly] startMeetingRecording complete \u2014 phase=")));
    shop.made[0]->say("Ship it on Friday.");
    f.app.scheduler.advance(platform::Seconds(90));
    settle();

    f.app.state->stopMeetingRecording();
    settle();
    EXPECT_EQ(f.app.states(), (std::vector<std::string>{"meetingRecording", "meetingProcessing", "meetingComplete"}));
    EXPECT_FALSE(systemAudio->capturing);
    EXPECT_FALSE(f.app.recorder->isRecording());
    EXPECT_TRUE(f.logged("[Wrenly] stopMeetingRecording \u2014 current phase=meetingRecording"));
    EXPECT_THAT(f.log(), Contains(StartsWith("[Wrenly] stopMeetingRecording complete \u2014 phase=")));
    ASSERT_NE(meetings->currentNote.get(), nullptr);

    f.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n1"}})});
    f.app.state->syncMeetingNote();
    settle();
    EXPECT_EQ(f.app.states().back(), "idle");
    EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    EXPECT_EQ(meetings->phase.get(), rilo::MeetingPhase::idle);
    EXPECT_EQ(meetings->currentNote.get(), nullptr);
    EXPECT_EQ(f.targets(), (std::vector<std::string>{"POST /api/notes", "POST /api/notes/n1/summarize",
                                                     "POST /api/notes/n1/scorecard"}));
    const auto created = f.service.requests("POST", "/api/notes").at(0).json();
    EXPECT_EQ(created.at("title"), "Meeting");
    EXPECT_EQ(created.at("segments"),
              json::parse(R"([{"speaker": "Them", "content": "Ship it on Friday.", "timestampSeconds": 0}])"));
    EXPECT_THAT(created.at("rawNotes").get<std::string>(),
                StartsWith("Participants: \nDuration: 1 minutes\nApp: Unknown"));

    // Nothing was recognised, and the batch transcription at the stop fails.
    f.app.speech->failure = "no speech";
    f.app.changes.clear();
    f.app.state->startMeetingRecording();
    settle();
    f.app.state->stopMeetingRecording();
    settle();
    EXPECT_EQ(meetings->phase.get(), rilo::MeetingPhase::error);
    EXPECT_EQ(f.app.states(), (std::vector<std::string>{"meetingRecording", "meetingProcessing", "idle"}));
    const auto shown = f.app.state->errorMessage.get();
    ASSERT_TRUE(shown);
    EXPECT_THAT(*shown, StartsWith("Failed to transcribe: "));
    EXPECT_EQ(shown, meetings->errorMessage.get());
    f.app.advance(3.9);
    EXPECT_EQ(f.app.state->errorMessage.get(), shown);
    f.app.advance(0.2);
    EXPECT_EQ(f.app.state->errorMessage.get(), std::nullopt);
}

// Without a session the start only asks for sign-in; a running meeting can
// always be stopped.
TEST(MeetingSync, StartingAMeetingNeedsASessionAndStoppingDoesNot) {
    SyncFixture f;
    f.client->logout();
    f.app.settle();
    f.service.clearRequests();
    const int signInRequests = f.app.signInRequests;

    f.app.state->startMeetingRecording();
    f.app.settle();
    EXPECT_EQ(f.app.signInRequests, signInRequests + 1);
    EXPECT_EQ(f.app.meetings->starts, 0);
    EXPECT_TRUE(f.logged("[Wrenly] Auth required \u2014 prompting sign in"));
    EXPECT_THAT(f.log(), Not(Contains(StartsWith("[Wrenly] startMeetingRecording"))));

    f.app.state->stopMeetingRecording();
    f.app.settle();
    EXPECT_EQ(f.app.meetings->stops, 1);
    EXPECT_TRUE(f.logged("[Wrenly] stopMeetingRecording \u2014 current phase=idle"));
    EXPECT_TRUE(f.logged("[Wrenly] stopMeetingRecording complete \u2014 phase=idle"));
    EXPECT_EQ(f.app.signInRequests, signInRequests + 1);
    EXPECT_THAT(f.service.requests(), IsEmpty());
    EXPECT_THAT(f.app.changes, IsEmpty());
}

TEST(MeetingSync, WithoutANoteNothingHappens) {
    SyncFixture f;
    f.app.state->syncMeetingNote();
    f.app.settle();
    EXPECT_THAT(f.service.requests(), IsEmpty());
    EXPECT_THAT(f.app.changes, IsEmpty());
}

}  // namespace
