// The home page's meeting element offscreen, through one meeting from
// detection to "Save & Sync" and the dismisses, with the note reaching the
// application state's web service; a screenshot of each element.
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "RiloApp/main/HomeContent.h"

using namespace rilo;
using testsupport::MainWindowFixture;

namespace {

struct MeetingWindow : MainWindowFixture {
    testsupport::FakeMeetingManager& meetings() { return *app.meetings; }
    void meetingPhase(MeetingPhase phase) {
        meetings().phase_ = phase;
        settle();
    }
    void click(const char* name) {
        auto buttons = visible<QAbstractButton>(name);
        ASSERT_EQ(buttons.size(), 1u) << name;
        buttons[0]->click();
        settle();
    }
    [[nodiscard]] QWidget* slot() const { return view->findChild<QWidget*>("meetingBanner"); }
    [[nodiscard]] bool showsElement(const char* name) const { return !visible(name).empty(); }
};

}  // namespace

TEST(HomeMeetingBanner, FollowsOneMeetingFromDetectionToSync) {
    MeetingWindow w;
    CalendarEvent next;
    next.id = "e2";
    next.title = "Quarterly <i>planning</i>";
    next.startDate = w.app.scheduler.clock().now() + std::chrono::minutes(25);
    next.endDate = next.startDate + std::chrono::hours(1);
    next.participants = {"Ada", "Grace"};
    w.meetings().next = next;
    w.make();
    EXPECT_TRUE(w.showsElement("nextEventCard"));
    EXPECT_TRUE(w.shows("Next: Quarterly <i>planning</i>"));
    EXPECT_TRUE(w.shows(QString::fromUtf8("in 25 min • 2 participants")));
    w.screenshot("meeting-nextEvent", "HomeContent");

    w.meetings().event =
        MeetingManagerProtocol::DetectedEvent{"Design review", {}, {"Ada", "Grace", "Alan", "Barbara"}};
    w.meetingPhase(MeetingPhase::detected);
    EXPECT_TRUE(w.shows("Design review"));
    EXPECT_TRUE(w.shows("Ada, Grace, Alan"));
    w.screenshot("meeting-detected", "HomeContent");
    w.click("startNotes");
    EXPECT_EQ(w.meetings().starts, 1);

    w.meetings().status = "Recording \u2022 0:42";
    w.meetings().systemLevel = 0.426f;
    w.meetings().micLevel = 0.05f;
    w.meetingPhase(MeetingPhase::recording);
    EXPECT_TRUE(w.shows(QString::fromUtf8("Recording • 0:42")));
    EXPECT_TRUE(w.shows("Sys: 43%"));
    EXPECT_TRUE(w.shows("Mic: 5%"));
    QWidget* stop = w.visible("stopMeeting").at(0);
    w.meetings().status = "Recording \u2022 0:43";
    w.meetings().micLevel = 0.5f;  // a change of the manager's values alone redraws
    w.meetings().changed();
    w.settle();
    EXPECT_TRUE(w.shows(QString::fromUtf8("Recording • 0:43")));
    EXPECT_TRUE(w.shows("Mic: 50%"));
    EXPECT_EQ(w.visible("stopMeeting").at(0), stop);  // kept under the pointer as the clock moves
    w.screenshot("meeting-recording", "HomeContent");
    w.click("stopMeeting");
    EXPECT_EQ(w.meetings().stops, 1);

    w.meetingPhase(MeetingPhase::processing);
    EXPECT_TRUE(w.shows("Transcribing meeting audio..."));
    w.screenshot("meeting-processing", "HomeContent");

    auto note = std::make_shared<MeetingNote>();
    note->title = "Design review";
    note->durationSeconds = 125;
    note->participants = {"Ada"};
    note->transcript = "You: we ship the banner on Friday  Them: agreed";
    w.meetings().note_ = std::shared_ptr<const MeetingNote>(note);
    w.meetingPhase(MeetingPhase::complete);
    EXPECT_TRUE(w.shows("Meeting Notes Ready"));
    EXPECT_TRUE(w.shows(QString::fromUtf8("2 min • 9 words transcribed")));
    EXPECT_TRUE(w.shows(QString::fromStdString(note->transcript + "...")));
    w.screenshot("meeting-finished", "HomeContent");

    w.app.changes.clear();
    w.click("saveAndSync");
    EXPECT_EQ(w.app.state->phase.get(), AppState::Phase::idle);
    EXPECT_EQ(w.app.states(), std::vector<std::string>{"idle"});
    const auto& created = w.app.web.createdNotes;
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].title, "Design review");
    EXPECT_EQ(created[0].rawNotes,
              "Participants: Ada\nDuration: 2 minutes\nApp: Unknown\n\n--- Transcript ---\n" + note->transcript);
    EXPECT_EQ(w.meetings().note_.get(), nullptr);
    EXPECT_TRUE(w.showsElement("nextEventCard"));  // back to the card at once

    w.meetings().next.reset();
    w.meetings().changed();
    w.settle();
    EXPECT_FALSE(w.slot()->isVisibleTo(w.view.get()));
}

TEST(HomeMeetingBanner, BothDismissesReturnToIdleAndClearTheSlot) {
    MeetingWindow w;
    w.make();
    EXPECT_FALSE(w.slot()->isVisibleTo(w.view.get()));

    w.meetings().app = "Zoom";
    w.meetingPhase(MeetingPhase::detected);
    EXPECT_TRUE(w.shows("Zoom"));
    w.click("dismissDetection");
    EXPECT_EQ(w.meetings().dismissals, 1);
    EXPECT_EQ(w.app.state->phase.get(), AppState::Phase::idle);
    EXPECT_FALSE(w.slot()->isVisibleTo(w.view.get()));

    auto note = std::make_shared<MeetingNote>();
    note->title = "Standup";
    w.meetings().note_ = std::shared_ptr<const MeetingNote>(note);
    w.meetingPhase(MeetingPhase::complete);
    w.click("dismissNote");
    EXPECT_EQ(w.meetings().resets, 1);
    EXPECT_EQ(w.app.state->phase.get(), AppState::Phase::idle);
    EXPECT_FALSE(w.slot()->isVisibleTo(w.view.get()));
    EXPECT_TRUE(w.app.web.createdNotes.empty());
}
