// The home page's meeting element offscreen, through one meeting from
// detection to "Save & Sync" and the dismisses, with the note reaching the
// application state's web service; a screenshot of each element. The
// next-event card also over the real meeting manager, as the clock moves.
#include <gtest/gtest.h>

#include <optional>

#include "MainWindowFixture.h"
#include "RiloApp/main/HomeContent.h"
#include "RiloApp/state/MeetingManagerAdapter.h"
#include "tests/meeting/MeetingFakes.h"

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

// A shared calendar holding what the test puts in it; it counts its reads.
struct TestCalendar final : platform::EventStore {
    std::vector<platform::StoredEvent> stored;
    mutable int reads = 0;

    bool requestFullAccessToEvents() override { return true; }
    platform::EventAuthorizationStatus authorizationStatus() const override {
        return platform::EventAuthorizationStatus::fullAccess;
    }
    std::vector<platform::StoredEvent> events(platform::TimePoint, platform::TimePoint) const override {
        ++reads;
        return stored;
    }
};

// What the real meeting manager is made with; made before the window.
struct CalendarParts {
    meetingtest::FakeDesktop desktop;
    TestCalendar* calendar = nullptr;
    MeetingManager* manager = nullptr;
};

// The main window over the real meeting manager, its calendar `calendar` and
// an empty desktop.
struct CalendarWindow : CalendarParts, MainWindowFixture {
    CalendarWindow()
        : MainWindowFixture(true, [this](platform::Scheduler& scheduler) { return makeMeetings(scheduler); }) {}

    std::unique_ptr<MeetingManagerProtocol> makeMeetings(platform::Scheduler& scheduler) {
        MeetingManager::Services services;
        auto store = std::make_unique<TestCalendar>();
        calendar = store.get();
        services.eventStore = std::move(store);
        services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
        services.log = [](platform::LogLevel, const std::string&) {};
        services.debugLine = [](const std::string&) {};
        auto owned = std::make_unique<MeetingManager>(scheduler, std::move(services));
        manager = owned.get();
        return std::make_unique<MeetingManagerAdapter>(std::move(owned));
    }
    // The text of the visible label `name` when all of it can be read: none
    // when it is hidden, or cut by its own width or by its parents'.
    [[nodiscard]] std::optional<std::string> readable(const char* name) const {
        const auto labels = visible<QLabel>(name);
        if (labels.size() != 1) return std::nullopt;
        const QLabel& label = *labels[0];
        const QRect shown = label.visibleRegion().boundingRect();
        const QFontMetrics metrics(label.font());
        if (shown.width() < metrics.horizontalAdvance(label.text()) || shown.height() < metrics.height())
            return std::nullopt;
        return label.text().toStdString();
    }
};

}  // namespace

// Nothing in the calendar changes and it is not read again: the card still
// follows the clock, counting down and making way for the following event,
// or for nothing, once its event has started.
TEST(HomeMeetingBanner, NextEventCardFollowsTheClockBetweenCalendarReads) {
    struct Event {
        const char* title;
        int startsIn;  // minutes from the first drawing
        int participants;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::optional<std::string> title, detail;  // three minutes on
    } cases[] = {
        {"counts down", {{"Standup", 10, 2}}, "Next: Standup", "in 7 min \u2022 2 participants"},
        {"the following event",
         {{"Focus time", 2, 0}, {"Design review", 30, 3}},
         "Next: Design review",
         "in 27 min \u2022 3 participants"},
        {"nothing follows", {{"Focus time", 2, 0}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarWindow w;
        const auto now = w.app.scheduler.clock().now();
        for (const auto& event : c.events) {
            platform::StoredEvent stored;
            stored.identifier = event.title;
            stored.title = event.title;
            stored.startDate = now + std::chrono::minutes(event.startsIn);
            stored.endDate = stored.startDate + std::chrono::minutes(30);
            for (int i = 0; i < event.participants; ++i)
                stored.attendees.push_back({"Guest " + std::to_string(i), "mailto:guest@example.org"});
            w.calendar->stored.push_back(stored);
        }
        w.manager->calendarService().refreshEvents();
        w.make();
        const auto& first = c.events[0];
        EXPECT_EQ(w.readable("nextEventTitle"), std::string("Next: ") + first.title);
        EXPECT_EQ(w.readable("nextEventDetail"), "in " + std::to_string(first.startsIn) + " min \u2022 " +
                                                     std::to_string(first.participants) + " participants");

        const int reads = w.calendar->reads;
        w.app.scheduler.advance(platform::Seconds(3 * 60));
        w.settle();
        ASSERT_EQ(w.calendar->reads, reads);  // the card moved with the clock alone
        EXPECT_EQ(w.readable("nextEventTitle"), c.title);
        EXPECT_EQ(w.readable("nextEventDetail"), c.detail);
        EXPECT_EQ(w.visible("nextEventCard").size(), c.title ? 1u : 0u);
        EXPECT_EQ(w.app.state->phase.get(), AppState::Phase::idle);
    }
}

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
