#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting/MeetingManager.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/meeting/MeetingFakes.h"

namespace {

using meetingtest::ClosedCalendar;
using meetingtest::FakeDesktop;
using platform::Seconds;
using rilo::CalendarEvent;
using rilo::DetectedMeetingApp;
using rilo::MeetingManager;
using rilo::MeetingPhase;
using rilo::MeetingTrigger;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ManagerTest : public ::testing::Test {
protected:
    ManagerTest() {
        MeetingManager::Services services;
        services.eventStore = std::make_unique<ClosedCalendar>();
        services.detectorProbes = {&desktop, [] { return true; }, [this] { return microphone; }};
        services.log = [this](platform::LogLevel, const std::string& line) { logLines.push_back(line); };
        services.debugLine = [this](const std::string& line) { debugLines.push_back(line); };
        manager = std::make_unique<MeetingManager>(scheduler, std::move(services));
    }

    [[nodiscard]] CalendarEvent standup() const {
        CalendarEvent event;
        event.id = "standup-1";
        event.title = "Standup";
        event.startDate = scheduler.clock().now() + std::chrono::seconds(90);
        event.endDate = event.startDate + std::chrono::minutes(15);
        event.participants = {"Ann"};
        return event;
    }
    void publish(const MeetingTrigger& trigger) {
        manager->calendarService().trigger = trigger;
        scheduler.runPending();
    }
    void initialize() {
        manager->initialize();
        scheduler.runPending();
    }
    void nextPass() { scheduler.advance(Seconds(5)); }
    [[nodiscard]] std::string heldApp() const {
        const auto app = manager->detectedApp.get();
        return app ? app->bundleIdentifier : "none";
    }

    platform::ManualScheduler scheduler;
    FakeDesktop desktop;
    bool microphone = false;
    std::vector<std::string> logLines;
    std::vector<std::string> debugLines;
    std::unique_ptr<MeetingManager> manager;
};

TEST_F(ManagerTest, InitializeHandsEachCurrentValueToItsHandlerOnce) {
    desktop.launch("us.zoom.xos", {"Zoom Meeting"});
    manager->initialize();
    EXPECT_EQ(manager->phase.get(), MeetingPhase::idle);  // delivered through the queue
    scheduler.runPending();
    EXPECT_EQ(manager->phase.get(), MeetingPhase::detected);
    EXPECT_EQ(heldApp(), "us.zoom.xos");
    EXPECT_THAT(debugLines, ElementsAre("[MeetingManager] Call detected: Zoom — showing banner"));
    EXPECT_THAT(logLines, ElementsAre("Skipping eager screen recording check to avoid quit/reopen loop",
                                      "Calendar access: false", "MeetingManager initialized"));
}

TEST_F(ManagerTest, AVerdictPublishedBeforeTheStartIsHandledOnce) {
    manager->calendarService().trigger = MeetingTrigger::active(standup());
    std::vector<MeetingPhase> phases;
    auto watch = manager->phase.subscribe([&](const MeetingPhase& phase) { phases.push_back(phase); });
    initialize();
    // The detector's first pass, handled right after, finds no call.
    EXPECT_THAT(phases, ElementsAre(MeetingPhase::idle, MeetingPhase::detected, MeetingPhase::idle));
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "Meeting active now: Standup"), 1);
    EXPECT_TRUE(manager->detectedEvent.get().has_value());
}

TEST_F(ManagerTest, AnUpcomingMeetingWithoutACallReturnsToIdleAtTheNextPassButKeepsTheEvent) {
    initialize();
    publish(MeetingTrigger::upcoming(standup()));
    EXPECT_EQ(manager->phase.get(), MeetingPhase::detected);
    EXPECT_THAT(logLines, Contains("Meeting starting soon: Standup in 1m"));
    EXPECT_EQ(manager->statusText(), "Meeting: Standup");

    nextPass();
    EXPECT_EQ(manager->phase.get(), MeetingPhase::idle);
    EXPECT_THAT(debugLines, ElementsAre("[MeetingManager] Call app closed before recording — dismissing"));
    ASSERT_TRUE(manager->detectedEvent.get().has_value());
    EXPECT_EQ(manager->detectedEvent.get()->title, "Standup");

    // With the event still held a new call is only recorded.
    desktop.launch("us.zoom.xos", {"Zoom Meeting"});
    nextPass();
    EXPECT_EQ(manager->phase.get(), MeetingPhase::idle);
    EXPECT_EQ(heldApp(), "us.zoom.xos");
    EXPECT_EQ(debugLines.size(), 1u);

    // Once both are dismissed, the next call shows the banner.
    manager->dismissDetection();
    EXPECT_FALSE(manager->detectedEvent.get().has_value());
    EXPECT_EQ(heldApp(), "none");
    desktop.launch("com.slack.Slack", {"Huddle with Ann"});
    nextPass();
    EXPECT_EQ(manager->phase.get(), MeetingPhase::detected);
    EXPECT_EQ(heldApp(), "com.slack.Slack");
}

TEST_F(ManagerTest, TheSameCallReportedAgainChangesAndLogsNothing) {
    desktop.launch("us.zoom.xos", {"Zoom Meeting"});
    initialize();
    int phaseAssignments = 0, appAssignments = 0;
    auto phaseWatch = manager->phase.subscribe([&](const MeetingPhase&) { ++phaseAssignments; });
    auto appWatch = manager->detectedApp.subscribe([&](const auto&) { ++appAssignments; });
    nextPass();
    nextPass();
    EXPECT_EQ(phaseAssignments, 1);  // the value current when subscribing
    EXPECT_EQ(appAssignments, 1);
    EXPECT_EQ(debugLines.size(), 1u);
}

TEST_F(ManagerTest, DismissingACallSuppressesItsApplicationForTenMinutes) {
    desktop.launch("us.zoom.xos", {"Zoom Meeting"});
    initialize();
    ASSERT_EQ(manager->phase.get(), MeetingPhase::detected);
    manager->dismissDetection();
    EXPECT_EQ(manager->phase.get(), MeetingPhase::idle);
    EXPECT_EQ(heldApp(), "none");
    scheduler.advance(Seconds(595));
    EXPECT_EQ(manager->phase.get(), MeetingPhase::idle);
    nextPass();
    EXPECT_EQ(manager->phase.get(), MeetingPhase::detected);
}

TEST_F(ManagerTest, AnEndedMeetingOutsideARecordingIsOnlyLogged) {
    initialize();
    publish(MeetingTrigger::upcoming(standup()));
    logLines.clear();
    publish(MeetingTrigger::ended(standup()));
    scheduler.runPending();
    EXPECT_THAT(logLines, ElementsAre("Meeting ended: Standup"));
    EXPECT_EQ(manager->phase.get(), MeetingPhase::detected);
    EXPECT_THAT(debugLines, IsEmpty());
}

struct StatusCase {
    MeetingPhase phase;
    double duration;
    bool event;
    bool app;
    std::optional<std::string> error;
    std::string expected;
};

TEST_F(ManagerTest, StatusTextFollowsThePhase) {
    const std::vector<StatusCase> cases{
        {MeetingPhase::idle, 0, true, true, {}, "No active meeting"},
        {MeetingPhase::detected, 0, true, true, {}, "Meeting: Standup"},
        {MeetingPhase::detected, 0, false, true, {}, "Call detected: Zoom"},
        {MeetingPhase::detected, 0, false, false, {}, "Meeting detected"},
        {MeetingPhase::recording, 59.9, false, false, {}, "Recording • 0:59"},
        {MeetingPhase::recording, 3600, false, false, {}, "Recording • 60:00"},
        {MeetingPhase::recording, 4530.5, false, false, {}, "Recording • 75:30"},
        {MeetingPhase::processing, 0, false, false, {}, "Processing transcript..."},
        {MeetingPhase::complete, 0, false, false, {}, "Notes ready"},
        {MeetingPhase::error, 0, false, false, "No audio was captured. Check Microphone permission.",
         "No audio was captured. Check Microphone permission."},
        {MeetingPhase::error, 0, false, false, {}, "Error"},
    };
    for (const auto& c : cases) {
        manager->phase = c.phase;
        manager->recordingDuration = c.duration;
        manager->detectedEvent = c.event ? std::optional(standup()) : std::nullopt;
        manager->detectedApp = c.app ? std::optional(DetectedMeetingApp{"us.zoom.xos", "Zoom", true}) : std::nullopt;
        manager->errorMessage = c.error;
        EXPECT_EQ(manager->statusText(), c.expected) << rilo::rawValue(c.phase) << " " << c.duration;
    }
}

TEST_F(ManagerTest, ResetReturnsToRestWithoutTouchingTheDetection) {
    manager->phase = MeetingPhase::complete;
    manager->detectedApp = DetectedMeetingApp{"us.zoom.xos", "Zoom", true};
    manager->currentNote = std::make_shared<const rilo::MeetingNote>();
    manager->errorMessage = "Error";
    manager->liveTranscript = std::string("You: hello");
    manager->liveTimeline.push_back({"You", "hello", 1.0});
    manager->reset();
    EXPECT_EQ(manager->phase.get(), MeetingPhase::idle);
    EXPECT_EQ(manager->currentNote.get(), nullptr);
    EXPECT_FALSE(manager->errorMessage.get().has_value());
    EXPECT_EQ(manager->liveTranscript.get(), "");
    EXPECT_THAT(manager->liveTimeline, IsEmpty());
    EXPECT_EQ(heldApp(), "us.zoom.xos");
}

TEST_F(ManagerTest, TheDetectorStateLineNamesWhatRunsAndWhatIsHeard) {
    desktop.launch("us.zoom.xos", {"Zoom Meeting"});
    desktop.launch("com.slack.Slack");
    microphone = true;
    initialize();
    manager->logDetectorState();
    EXPECT_EQ(debugLines.back(),
              "[MeetingManager] Detector: running=[\"Zoom\", \"Slack\"], detected=Zoom, inCall=true, micHW=true, "
              "phase=detected");
    desktop.running.clear();
    microphone = false;
    manager->shutdown();  // the detector's last word, no call, dismisses the banner
    scheduler.runPending();
    manager->logDetectorState();
    EXPECT_EQ(debugLines.back(),
              "[MeetingManager] Detector: running=[], detected=none, inCall=false, micHW=false, phase=idle");
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

}  // namespace
