// The meeting manager's follow-up requests against the local web service,
// through the real client: what goes out, what comes back into the note, and
// what is written to the meeting log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "meeting/CalendarService.h"
#include "meeting/MeetingManager.h"
#include "platform/calendar/IcalEventStore.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/platform/calendar/IcsFixtures.h"
#include "tests/support/ManualTaskRunner.h"
#include "tests/support/WaitUntil.h"

namespace {

using nlohmann::json;
using rilo::MeetingManager;
using rilo::MeetingNote;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::RecordedRequest;
using testsupport::ScriptedAnswer;

// What a completion was called with; none when it was not called.
using Completion = std::optional<std::optional<std::string>>;
Completion answered(std::optional<std::string> value) {
    return Completion(std::in_place, std::move(value));
}

struct LogLine {
    platform::LogLevel level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

class FollowUpTest : public ::testing::Test {
protected:
    FollowUpTest() {
        MeetingManager::Services services;
        services.eventStore = std::make_unique<meetingtest::ClosedCalendar>();
        services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
        services.log = [this](platform::LogLevel level, const std::string& line) { log.push_back({level, line}); };
        services.debugLine = [](const std::string&) {};
        // The requests wait on the network only when the test lets them.
        auto ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
        runner = ownRunner.get();
        services.runner = std::move(ownRunner);
        manager = std::make_unique<MeetingManager>(client.scheduler, std::move(services));
        client.signIn();
    }

    static std::shared_ptr<const MeetingNote> note(std::string id, std::string transcript,
                                                   std::vector<rilo::TranscriptSegment> segments = {}) {
        MeetingNote made;
        made.id = std::move(id);
        made.title = "Design review";
        made.participants = {"Ada"};
        made.durationSeconds = 61;
        made.transcript = std::move(transcript);
        made.segments = std::move(segments);
        return std::make_shared<const MeetingNote>(std::move(made));
    }

    // Lets the requests out, then hands their results to the main thread.
    void settle() {
        runner->runAll();
        client.scheduler.runPending();
    }
    // The completion's value once the result is back on the main thread.
    Completion summarize(const std::string& noteId) {
        Completion result;
        manager->generateSummary(noteId, *client.client, [&](std::optional<std::string> summary) { result = summary; });
        settle();
        return result;
    }
    Completion prepare() {
        Completion result;
        manager->getMeetingPrep(*client.client, [&](std::optional<std::string> brief) { result = brief; });
        settle();
        return result;
    }
    void index(const std::string& noteId) {
        bool done = false;
        manager->indexToKnowledgeBase(noteId, *client.client, [&] { done = true; });
        settle();
        ASSERT_TRUE(done);
    }
    static void expectCommonForm(const RecordedRequest& request) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_THAT(request.headerValues("Content-Type"), ElementsAre("application/json"));
        EXPECT_THAT(request.headerValues("Authorization"), ElementsAre("Bearer access-1"));
    }

    testsupport::ClientFixture client;
    meetingtest::FakeDesktop desktop;
    std::vector<LogLine> log;
    testsupport::ManualTaskRunner* runner = nullptr;  // owned by the manager
    std::unique_ptr<MeetingManager> manager;
};

TEST_F(FollowUpTest, SummaryUploadsTheSegmentsThenStoresTheAnsweredSummary) {
    const auto read = note("n/1?x", "You: ship it", {{"You", "ship it", 1.5}, {"Them", "agreed", 4}});
    manager->currentNote = read;
    client.service.script("POST", "/api/notes/n%2F1%3Fx/transcript", {ScriptedAnswer::json(200, {})});
    client.service.script("POST", "/api/notes/n%2F1%3Fx/summarize",
                          {ScriptedAnswer::json(200, {{"summary", "Ship on Friday"}, {"actionItems", {"Ada: ship"}}})});

    EXPECT_EQ(summarize("n/1?x"), answered("Ship on Friday"));

    const auto requests = client.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/notes/n%2F1%3Fx/transcript");
    EXPECT_EQ(requests[0].json(), json::parse(R"({"segments":[
        {"speaker":"You","content":"ship it","timestampSeconds":1.5},
        {"speaker":"Them","content":"agreed","timestampSeconds":4}]})"));
    EXPECT_EQ(requests[1].target, "/api/notes/n%2F1%3Fx/summarize");
    EXPECT_EQ(requests[1].body, "{}");
    for (const auto& request : requests) expectCommonForm(request);

    const auto stored = manager->currentNote.get();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->summary, std::optional<std::string>("Ship on Friday"));
    EXPECT_EQ(stored->actionItems, std::optional<std::vector<std::string>>({"Ada: ship"}));
    EXPECT_EQ(stored->transcript, read->transcript);
    EXPECT_EQ(stored->segments.size(), 2u);
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(FollowUpTest, OnlyASummaryTextInAnOkAnswerCounts) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::optional<std::string> summary;
        std::optional<std::vector<std::string>> actionItems;
    };
    const std::vector<Case> cases{
        {"created, not ok", ScriptedAnswer::json(201, {{"summary", "S"}}), std::nullopt, std::nullopt},
        {"action items as a text", ScriptedAnswer::json(200, {{"summary", "S"}, {"actionItems", "do it"}}), "S",
         std::nullopt},
        {"an action item that is no text", ScriptedAnswer::json(200, {{"summary", "S"}, {"actionItems", {"a", 2}}}),
         "S", std::nullopt},
        {"no summary", ScriptedAnswer::json(200, {{"actionItems", {"a"}}}), std::nullopt, std::nullopt},
        {"summary that is no text", ScriptedAnswer::json(200, {{"summary", 3}}), std::nullopt, std::nullopt},
        {"not JSON", ScriptedAnswer::text(200, "<html>summary</html>"), std::nullopt, std::nullopt},
        {"no action items", ScriptedAnswer::json(200, {{"summary", "S"}}), "S", std::nullopt},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "n" + std::to_string(++number);
        const auto read = note(id, "words");
        manager->currentNote = read;
        client.service.script("POST", "/api/notes/" + id + "/summarize", {c.answer});
        EXPECT_EQ(summarize(id), answered(c.summary));
        const auto stored = manager->currentNote.get();
        if (!c.summary) {
            EXPECT_EQ(stored, read);  // not even republished
        } else {
            EXPECT_EQ(stored->summary, c.summary);
            EXPECT_EQ(stored->actionItems, c.actionItems);
        }
    }
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(FollowUpTest, AFailedTranscriptUploadStillAsksForTheSummary) {
    manager->currentNote = note("n1", "words");
    client.service.script("POST", "/api/notes/n1/transcript", {ScriptedAnswer::dropped()});
    client.service.script("POST", "/api/notes/n1/summarize", {ScriptedAnswer::json(200, {{"summary", "S"}})});
    EXPECT_EQ(summarize("n1"), answered("S"));
    EXPECT_EQ(manager->currentNote.get()->summary, std::optional<std::string>("S"));
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(FollowUpTest, ATransportFailureOfTheSummaryIsLogged) {
    manager->currentNote = note("n1", "words");
    client.service.script("POST", "/api/notes/n1/summarize", {ScriptedAnswer::dropped()});
    EXPECT_EQ(summarize("n1"), answered(std::nullopt));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, platform::LogLevel::error);
    EXPECT_THAT(log[0].text, ::testing::StartsWith("Summary generation failed: "));
}

TEST_F(FollowUpTest, NoNoteOrAnEmptyTranscriptSendsNothing) {
    EXPECT_EQ(summarize("n1"), answered(std::nullopt));
    manager->currentNote = note("n1", "");
    EXPECT_EQ(summarize("n1"), answered(std::nullopt));
    EXPECT_THAT(client.service.requests(), IsEmpty());
}

TEST_F(FollowUpTest, ANoteWithoutSegmentsUploadsAnEmptyList) {
    manager->currentNote = note("n1", "words");
    (void)summarize("n1");
    const auto uploads = client.service.requests("POST", "/api/notes/n1/transcript");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].body, R"({"segments":[]})");
}

TEST_F(FollowUpTest, ASummaryAnsweredAfterANewMeetingLeavesTheNewNoteAlone) {
    manager->currentNote = note("old", "words");
    client.service.script("POST", "/api/notes/old/summarize", {ScriptedAnswer::json(200, {{"summary", "Old"}})});
    std::optional<std::string> result;
    manager->generateSummary("old", *client.client, [&](std::optional<std::string> summary) { result = summary; });
    const auto newer = note("new", "other words");
    manager->currentNote = newer;
    ASSERT_EQ(runner->pending(), 1u);
    settle();
    EXPECT_EQ(result, std::optional<std::string>("Old"));
    EXPECT_EQ(manager->currentNote.get(), newer);
}

TEST_F(FollowUpTest, IndexingLogsSuccessOnlyForAnOkStatus) {
    client.service.script("POST", "/api/notes/a%2Fb/index", {ScriptedAnswer::json(200, {})});
    client.service.script("POST", "/api/notes/n2/index", {ScriptedAnswer::json(500, {{"error", "down"}})});
    index("a/b");
    index("n2");
    EXPECT_THAT(log, ElementsAre(LogLine{platform::LogLevel::info, "Note indexed to knowledge base"},
                                 LogLine{platform::LogLevel::error, "Failed to index note: HTTP status 500"}));
    const auto requests = client.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/notes/a%2Fb/index");
    EXPECT_EQ(requests[0].body, "");
    for (const auto& request : requests) expectCommonForm(request);
}

TEST_F(FollowUpTest, MeetingPrepAsksTheChatAboutTheDetectedEvent) {
    EXPECT_EQ(prepare(), answered(std::nullopt));  // nothing detected
    EXPECT_THAT(client.service.requests(), IsEmpty());

    rilo::CalendarEvent event;
    event.id = "e1";
    event.title = "Roadmap";
    event.participants = {"Ada", "Grace"};
    manager->detectedEvent = event;
    client.service.script("POST", "/api/chat",
                          {ScriptedAnswer::json(200, {{"reply", "Brief"}}), ScriptedAnswer::json(200, {{"no", 1}})});
    EXPECT_EQ(prepare(), answered("Brief"));
    event.participants.clear();
    manager->detectedEvent = event;
    EXPECT_EQ(prepare(), answered(std::nullopt));

    const auto requests = client.service.requests("POST", "/api/chat");
    ASSERT_EQ(requests.size(), 2u);
    expectCommonForm(requests[0]);
    EXPECT_EQ(requests[0].json(),
              json({{"message",
                     "Prepare a brief for my upcoming meeting 'Roadmap' with Ada, Grace. Include relevant context from "
                     "past meetings with these participants and any related knowledge base items. Keep it concise."},
                    {"conversationHistory", json::array()}}));
    EXPECT_EQ(requests[1].json().at("message"),
              "Prepare a brief for my upcoming meeting 'Roadmap' with . Include relevant context from past meetings "
              "with these participants and any related knowledge base items. Keep it concise.");
}

TEST_F(FollowUpTest, ACalendarTitleInLatin1ReachesTheServiceAsValidJson) {
    ics::ScratchFolder folder;
    folder.write("latin1.ics",
                 ics::calendar(ics::event("r1", "R\xE9union budg\xE9taire", ":20250310T090000Z", ":20250310T100000Z",
                                          "ATTENDEE;CN=Ren\xE9:mailto:rene@example.org\n")));
    platform::ManualScheduler calendarScheduler;
    calendarScheduler.manualClock().set(std::chrono::sys_days(std::chrono::year{2025} / 3 / 10) +
                                        std::chrono::hours(8));
    const auto quiet = [](platform::LogLevel, const std::string&) {};
    rilo::CalendarService calendar(
        std::make_unique<platform::IcalEventStore>(std::vector<std::filesystem::path>{folder.path()}, quiet),
        calendarScheduler, quiet);
    calendar.requestAccess();
    ASSERT_TRUE(calendar.hasAccess.get());
    ASSERT_EQ(calendar.todayEvents.get().size(), 1u);
    manager->detectedEvent = calendar.todayEvents.get().front();

    client.service.script("POST", "/api/chat", {ScriptedAnswer::json(200, {{"reply", "Brief"}})});
    EXPECT_EQ(prepare(), answered("Brief"));
    const auto requests = client.service.requests("POST", "/api/chat");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0].json().at("message").get<std::string>(),
                HasSubstr("meeting 'R\uFFFDunion budg\uFFFDtaire' with Ren\uFFFD."));
}

TEST_F(FollowUpTest, MeetingPrepLogsATransportFailure) {
    rilo::CalendarEvent event;
    event.id = "e1";
    event.title = "Roadmap";
    manager->detectedEvent = event;
    client.service.script("POST", "/api/chat", {ScriptedAnswer::dropped()});
    EXPECT_EQ(prepare(), answered(std::nullopt));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0].text, ::testing::StartsWith("Meeting prep failed: "));
}

TEST_F(FollowUpTest, WithoutASessionNothingIsSent) {
    client.client->logout();
    manager->currentNote = note("n1", "words");
    rilo::CalendarEvent event;
    event.id = "e1";
    manager->detectedEvent = event;
    EXPECT_EQ(summarize("n1"), answered(std::nullopt));
    EXPECT_EQ(prepare(), answered(std::nullopt));
    index("n1");
    EXPECT_THAT(client.service.requests(), IsEmpty());
    EXPECT_THAT(log, IsEmpty());
    EXPECT_EQ(manager->phase.get(), rilo::MeetingPhase::idle);
}

// Without a runner given, the requests wait on threads of the manager's
// default runner, and their results still arrive on the scheduler's thread.
TEST(MeetingFollowUps, RunOffTheMainThreadByDefault) {
    testsupport::ClientFixture client;
    client.signIn();
    meetingtest::FakeDesktop desktop;
    MeetingManager::Services services;
    services.eventStore = std::make_unique<meetingtest::ClosedCalendar>();
    services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
    services.log = [](platform::LogLevel, const std::string&) {};
    MeetingManager manager(client.scheduler, std::move(services));
    rilo::CalendarEvent event;
    event.id = "e1";
    manager.detectedEvent = event;
    client.service.script("POST", "/api/chat", {ScriptedAnswer::json(200, {{"reply", "Brief"}})});

    Completion result;
    const auto caller = std::this_thread::get_id();
    std::thread::id answeredOn;
    manager.getMeetingPrep(*client.client, [&](std::optional<std::string> brief) {
        answeredOn = std::this_thread::get_id();
        result = brief;
    });
    // A bound for a hang only: the request and its thread may wait long on a busy machine.
    for (const auto bound = std::chrono::steady_clock::now() + testsupport::hangBound();
         !result && std::chrono::steady_clock::now() < bound;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        client.scheduler.runPending();
    }
    EXPECT_EQ(result, answered("Brief"));
    EXPECT_EQ(answeredOn, caller);
}

}  // namespace
