// The home page's meeting element over the application state and a scripted
// meeting manager, on virtual time: which element each phase shows, its texts,
// and where its buttons lead.
#include <gtest/gtest.h>

#include "AppStateFixture.h"
#include "RiloApp/main/HomeMeetingModel.h"

using namespace rilo;
using Phase = AppState::Phase;

namespace {

struct Banner {
    testsupport::AppStateFixture app;
    HomeMeetingContent shown(Phase phase) { return homeMeetingContent(phase, *app.meetings, app.scheduler.clock()); }
    void finish(double durationSeconds, std::string transcript) {
        auto note = std::make_shared<MeetingNote>();
        note->title = "Weekly sync";
        note->durationSeconds = durationSeconds;
        note->transcript = std::move(transcript);
        app.meetings->note_ = std::shared_ptr<const MeetingNote>(note);
    }
    CalendarEvent eventIn(double seconds, std::vector<std::string> participants) {
        CalendarEvent event;
        event.id = "e1";
        event.title = "Planning";
        event.startDate = app.scheduler.clock().now() +
                          std::chrono::duration_cast<platform::TimePoint::duration>(platform::Seconds(seconds));
        event.endDate = event.startDate + std::chrono::hours(1);
        event.participants = std::move(participants);
        return event;
    }
};

}  // namespace

TEST(HomeMeetingBanner, EachPhaseChoosesItsElement) {
    Banner banner;
    banner.app.meetings->next = banner.eventIn(600, {"Ada"});
    const std::vector<std::pair<Phase, HomeMeetingKind>> cases{
        {Phase::meetingDetected, HomeMeetingKind::detected},
        {Phase::meetingRecording, HomeMeetingKind::recording},
        {Phase::meetingProcessing, HomeMeetingKind::processing},
        {Phase::meetingComplete, HomeMeetingKind::none},  // no note yet
        {Phase::idle, HomeMeetingKind::nextEvent},
        {Phase::recording, HomeMeetingKind::nextEvent},  // a dictation keeps the card
        {Phase::error, HomeMeetingKind::nextEvent},
    };
    for (const auto& [phase, kind] : cases) EXPECT_EQ(banner.shown(phase).kind, kind) << rawValue(phase);

    banner.finish(60, "hello");
    EXPECT_EQ(banner.shown(Phase::meetingComplete).kind, HomeMeetingKind::finished);
    banner.app.meetings->next.reset();
    EXPECT_EQ(banner.shown(Phase::idle), HomeMeetingContent{});
}

TEST(HomeMeetingBanner, DetectedTitleFallsBackFromEventToApplicationToFixedText) {
    Banner banner;
    auto& meetings = *banner.app.meetings;
    EXPECT_EQ(banner.shown(Phase::meetingDetected).title, "Meeting Detected");
    EXPECT_EQ(banner.shown(Phase::meetingDetected).participants, std::nullopt);

    meetings.app = "Google Meet";
    EXPECT_EQ(banner.shown(Phase::meetingDetected).title, "Google Meet");
    EXPECT_EQ(banner.shown(Phase::meetingDetected).participants, std::nullopt);

    meetings.event = MeetingManagerProtocol::DetectedEvent{
        "Roadmap <b>review</b>", {}, {"Ada", "Grace", "Alan", "Barbara", "Edsger"}};
    EXPECT_EQ(banner.shown(Phase::meetingDetected).title, "Roadmap <b>review</b>");
    EXPECT_EQ(banner.shown(Phase::meetingDetected).participants, "Ada, Grace, Alan");

    meetings.event->participants.clear();
    EXPECT_EQ(banner.shown(Phase::meetingDetected).participants, std::nullopt);
}

TEST(HomeMeetingBanner, RecordingShowsStatusAndRoundedLevels) {
    Banner banner;
    auto& meetings = *banner.app.meetings;
    meetings.status = "Recording \u2022 1:05";
    const std::vector<std::pair<float, std::string>> levels{{0.0f, "0%"}, {0.426f, "43%"}, {1.0f, "100%"}};
    for (const auto& [level, percent] : levels) {
        meetings.systemLevel = level;
        meetings.micLevel = level;
        const auto shown = banner.shown(Phase::meetingRecording);
        EXPECT_EQ(shown.status, "Recording \u2022 1:05");
        EXPECT_EQ(shown.systemLevel, "Sys: " + percent);
        EXPECT_EQ(shown.micLevel, "Mic: " + percent);
    }
}

TEST(HomeMeetingBanner, FinishedNoteStatisticsAndExcerpt) {
    struct Case {
        double seconds;
        std::string transcript;
        std::string statistics;
    };
    const std::vector<Case> cases{
        {59, "", "0 min \u2022 0 words transcribed"},
        {125, "two  words", "2 min \u2022 2 words transcribed"},
        {60, "  lead and trail  ", "1 min \u2022 3 words transcribed"},
        {0, "tab\tand\nline", "0 min \u2022 1 words transcribed"},  // only U+0020 separates
    };
    Banner banner;
    for (const auto& c : cases) {
        banner.finish(c.seconds, c.transcript);
        EXPECT_EQ(banner.shown(Phase::meetingComplete).statistics, c.statistics) << c.transcript;
    }

    const std::string short150(150, 'a');
    banner.finish(60, short150);
    EXPECT_EQ(banner.shown(Phase::meetingComplete).excerpt, short150 + "...");
    EXPECT_EQ(banner.shown(Phase::meetingComplete).title, "Weekly sync");

    // 199 plain letters, then a letter with a combining accent that counts as
    // one character, then more: the cut keeps the accent with its letter.
    const std::string accented = "e\u0301";
    banner.finish(60, std::string(199, 'a') + accented + "tail");
    EXPECT_EQ(banner.shown(Phase::meetingComplete).excerpt, std::string(199, 'a') + accented + "...");
}

TEST(HomeMeetingBanner, NextEventCardCountsWholeMinutesAndParticipants) {
    Banner banner;
    const std::vector<std::tuple<double, std::size_t, std::string>> cases{
        {40, 2, "in 0 min \u2022 2 participants"},
        {125, 0, "in 2 min \u2022 0 participants"},
        {3600, 5, "in 60 min \u2022 5 participants"},
    };
    for (const auto& [seconds, people, detail] : cases) {
        banner.app.meetings->next = banner.eventIn(seconds, std::vector<std::string>(people, "Ada"));
        const auto shown = banner.shown(Phase::idle);
        EXPECT_EQ(shown.title, "Next: Planning");
        EXPECT_EQ(shown.detail, detail);
    }
}

TEST(HomeMeetingBanner, DismissesReturnToIdleWithOnePhaseNotification) {
    Banner banner;
    auto& app = banner.app;
    app.state->initialize();
    app.settle();
    HomeMeetingActions actions(*app.state);

    app.meetings->app = "Zoom";
    app.meetings->phase_ = MeetingPhase::detected;
    app.settle();
    ASSERT_EQ(app.state->phase.get(), Phase::meetingDetected);
    app.changes.clear();
    actions.dismissDetected();
    app.settle();
    EXPECT_EQ(app.state->phase.get(), Phase::idle);
    EXPECT_EQ(app.meetings->dismissals, 1);
    EXPECT_EQ(app.states(), std::vector<std::string>{"idle"});

    app.meetings->phase_ = MeetingPhase::complete;
    banner.finish(90, "done");
    app.settle();
    ASSERT_EQ(app.state->phase.get(), Phase::meetingComplete);
    app.changes.clear();
    actions.dismissFinished();
    app.settle();
    EXPECT_EQ(app.state->phase.get(), Phase::idle);
    EXPECT_EQ(app.meetings->resets, 1);
    EXPECT_EQ(app.meetings->note_.get(), nullptr);
    EXPECT_EQ(app.states(), std::vector<std::string>{"idle"});
}

TEST(HomeMeetingBanner, ButtonsReachTheApplicationState) {
    Banner banner;
    auto& app = banner.app;
    HomeMeetingActions actions(*app.state);

    app.web.loggedIn = false;
    actions.startNotes();  // signed out: the application asks for sign-in instead
    app.settle();
    EXPECT_EQ(app.signInRequests, 1);
    EXPECT_EQ(app.meetings->starts, 0);

    app.web.loggedIn = true;
    actions.startNotes();
    actions.stop();
    MeetingNote note;
    note.title = "Standup";
    app.meetings->note_ = std::make_shared<const MeetingNote>(note);
    actions.saveAndSync();
    app.settle();
    EXPECT_EQ(app.meetings->starts, 1);
    EXPECT_EQ(app.meetings->stops, 1);
    ASSERT_EQ(app.web.createdNotes.size(), 1u);
    EXPECT_EQ(app.web.createdNotes[0].title, "Standup");
}
