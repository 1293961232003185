// The floating indicator on virtual time, driven by the application state's
// own phase notifications, with recording windows in place of the desktop's.
#include <gtest/gtest.h>

#include "IndicatorFakes.h"
#include "RiloApp/overlay/FloatingIndicatorController.h"
#include "RiloApp/state/AppStateFixture.h"

using namespace rilo;
using testsupport::AppStateFixture;
using testsupport::FakeIndicatorWindows;
using Phase = AppState::Phase;
using OrbMode = FloatingIndicatorController::OrbMode;

namespace {

struct Indicator {
    AppStateFixture app;
    FakeIndicatorWindows windows;
    std::unique_ptr<FloatingIndicatorController> controller =
        std::make_unique<FloatingIndicatorController>(*app.state, app.scheduler, app.notifications, windows);

    void enter(Phase phase) {
        app.state->phase = phase;
        app.settle();
    }
    // A notification as any poster may send it, past the state's own checks.
    void post(platform::UserInfo info) {
        app.phaseWatch.cancel();
        app.notifications.post(riloDictationStateChanged, std::move(info));
        app.settle();
    }
    void detect(std::optional<std::string> application, std::optional<double> eventStartsIn) {
        app.meetings->app = std::move(application);
        if (eventStartsIn) {
            const auto start = app.scheduler.clock().now() + std::chrono::duration_cast<platform::TimePoint::duration>(
                                                                 platform::Seconds(*eventStartsIn));
            app.meetings->event = MeetingManagerProtocol::DetectedEvent{"Design review", start};
        }
        enter(Phase::meetingDetected);
    }
    [[nodiscard]] testsupport::FakeIndicatorWindow& orb() const { return *windows.orb; }
    [[nodiscard]] testsupport::FakeBannerWindow& banner() const { return *windows.banner; }
    [[nodiscard]] OrbMode mode() const { return controller->viewModel().mode.get(); }
    [[nodiscard]] std::string label() const { return controller->viewModel().label.get(); }
};

}  // namespace

TEST(FloatingIndicator, EachPhaseShowsItsModeAndLabel) {
    struct Case {
        Phase phase;
        OrbMode mode;
        std::string label;
    };
    const std::vector<Case> cases = {
        {Phase::recording, OrbMode::recording, "Wrenly is listening…"},
        {Phase::askListening, OrbMode::askListening, "Ask Mode — speak command…"},
        {Phase::transcribing, OrbMode::processing, "Processing…"},
        {Phase::polishing, OrbMode::processing, "Processing…"},
        {Phase::askProcessing, OrbMode::processing, "Ask Mode — thinking…"},
        {Phase::screenshotCapturing, OrbMode::processing, "Capturing screenshot…"},
        {Phase::screenshotProcessing, OrbMode::processing, "Analyzing screenshot…"},
        {Phase::injecting, OrbMode::done, "Done"},
        {Phase::meetingRecording, OrbMode::meetingRecording, "Recording • 0:05"},
        {Phase::meetingProcessing, OrbMode::processing, "Transcribing meeting…"},
        {Phase::meetingComplete, OrbMode::done, "Meeting notes ready"},
    };
    Indicator indicator;
    indicator.app.meetings->status = "Recording • 0:05";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.phase)));
        indicator.enter(c.phase);
        EXPECT_EQ(indicator.mode(), c.mode);
        EXPECT_EQ(indicator.label(), c.label);
        EXPECT_TRUE(indicator.orb().visible);
        EXPECT_EQ(indicator.orb().height, 48);
    }
    EXPECT_EQ(indicator.windows.orbWindowsMade, 1);

    // A detected meeting leaves the orb as it is and shows the banner.
    indicator.enter(Phase::meetingDetected);
    EXPECT_EQ(indicator.mode(), OrbMode::done);
    EXPECT_EQ(indicator.label(), "Meeting notes ready");
    EXPECT_TRUE(indicator.banner().showing());
}

TEST(FloatingIndicator, ANotificationWithoutAStateChangesNothing) {
    Indicator indicator;
    indicator.post({{"mode", "dictation"}});
    EXPECT_EQ(indicator.windows.orbWindowsMade, 0);
    EXPECT_EQ(indicator.windows.bannerWindowsMade, 0);

    indicator.enter(Phase::recording);
    indicator.post({{"mode", "ask"}});
    EXPECT_TRUE(indicator.orb().visible);
    EXPECT_EQ(indicator.mode(), OrbMode::recording);
    EXPECT_EQ(indicator.label(), "Wrenly is listening…");
}

TEST(FloatingIndicator, IdleErrorAndUnknownStatesHideAtOnce) {
    for (const std::string state : {"idle", "error", "somethingNew"}) {
        SCOPED_TRACE(state);
        Indicator indicator;
        indicator.enter(Phase::meetingRecording);
        indicator.post({{"state", state}, {"mode", "dictation"}});
        EXPECT_FALSE(indicator.orb().visible);
        EXPECT_TRUE(indicator.orb().ignoresMouse);
        // The view model keeps what it showed last.
        EXPECT_EQ(indicator.mode(), OrbMode::meetingRecording);
    }
}

TEST(FloatingIndicator, TheWidthFollowsTheLabelsCharactersAndStaysDuringAMeeting) {
    Indicator indicator;
    const std::vector<std::pair<Phase, int>> widths = {
        {Phase::injecting, 200}, {Phase::askListening, 305}, {Phase::meetingComplete, 251}};
    for (const auto& [phase, width] : widths) {
        indicator.enter(phase);
        EXPECT_EQ(indicator.orb().width, width) << rawValue(phase);
        EXPECT_EQ(indicator.orb().origin, std::make_pair((1440 - width) / 2, 25 + 4));
    }

    indicator.app.meetings->status = "Recording • 0:05";
    indicator.enter(Phase::meetingRecording);
    EXPECT_EQ(indicator.orb().width, 284);
    indicator.app.meetings->status = "Recording • 12:00";
    indicator.app.advance(1.0);
    EXPECT_EQ(indicator.label(), "Recording • 12:00");
    EXPECT_EQ(indicator.orb().width, 284);

    // A detected meeting ends the refresh.
    indicator.enter(Phase::meetingDetected);
    indicator.app.meetings->status = "Recording • 12:02";
    indicator.app.advance(2.0);
    EXPECT_EQ(indicator.label(), "Recording • 12:00");
}

TEST(FloatingIndicator, WindowsArePlacedInThePrimaryScreensOwnGeometry) {
    Indicator indicator;
    indicator.windows.screen = ScreenArea{1920, 100, 1280, 800, 30};
    indicator.enter(Phase::recording);
    EXPECT_EQ(indicator.orb().origin, std::make_pair(1920 + (1280 - 260) / 2, 100 + 30 + 4));
    indicator.detect(std::nullopt, std::nullopt);
    EXPECT_EQ(indicator.banner().origin, std::make_pair(1920 + (1280 - 340) / 2, 100 + 30 + 4));
    EXPECT_EQ(std::make_pair(indicator.banner().width, indicator.banner().height), std::make_pair(340, 52));

    // Without a screen a window keeps its place and is still shown.
    indicator.windows.screen.reset();
    indicator.enter(Phase::askListening);
    EXPECT_EQ(indicator.orb().width, 305);
    EXPECT_EQ(indicator.orb().origin, std::make_pair(1920 + (1280 - 260) / 2, 100 + 30 + 4));
    EXPECT_TRUE(indicator.orb().visible);
}

TEST(FloatingIndicator, TakesTheMouseOnlyWhileAMeetingIsRecorded) {
    Indicator indicator;
    const std::vector<std::pair<Phase, bool>> steps = {{Phase::recording, true},
                                                       {Phase::meetingRecording, false},
                                                       {Phase::meetingProcessing, true},
                                                       {Phase::meetingRecording, false},
                                                       {Phase::idle, true}};
    for (const auto& [phase, ignores] : steps) {
        indicator.enter(phase);
        EXPECT_EQ(indicator.orb().ignoresMouse, ignores) << rawValue(phase);
    }
}

TEST(FloatingIndicator, AFinishedPhaseHidesTheOrbLaterUnlessAnotherPhaseShowedIt) {
    Indicator indicator;
    indicator.enter(Phase::injecting);
    indicator.app.advance(1.1);
    EXPECT_TRUE(indicator.orb().visible);
    indicator.app.advance(0.2);
    EXPECT_FALSE(indicator.orb().visible);

    indicator.enter(Phase::injecting);
    indicator.app.advance(0.5);
    indicator.enter(Phase::recording);
    indicator.app.advance(2.0);
    EXPECT_TRUE(indicator.orb().visible);
    EXPECT_EQ(indicator.mode(), OrbMode::recording);
}

TEST(FloatingIndicator, TheBannerNamesTheDetection) {
    struct Case {
        std::optional<std::string> application;
        std::optional<double> eventStartsIn;
        MeetingBannerContent content;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 30.0, {"Meeting", "Design review", "now"}},
        {std::nullopt, 60.0, {"Meeting", "Design review", "in 1m"}},
        {std::nullopt, 119.0, {"Meeting", "Design review", "in 1m"}},
        {"Zoom", 5 * 60 + 40.0, {"Zoom", "Design review", "in 5m"}},
        {std::nullopt, -90.0, {"Meeting", "Design review", "now"}},
        {"Zoom", std::nullopt, {"Zoom", std::nullopt, std::nullopt}},
        {std::nullopt, std::nullopt, {"Meeting", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        Indicator indicator;
        indicator.detect(c.application, c.eventStartsIn);
        ASSERT_TRUE(indicator.banner().content.has_value());
        EXPECT_EQ(*indicator.banner().content, c.content);
        EXPECT_TRUE(indicator.banner().visible);
        EXPECT_FALSE(indicator.banner().ignoresMouse);
        EXPECT_EQ(indicator.banner().alpha, 0.0);
        EXPECT_EQ(indicator.banner().fadingTo, 1.0);
    }
}

TEST(FloatingIndicator, TheAutomaticDismissalActsOnlyWhileTheMeetingIsStillDetected) {
    Indicator still;
    still.detect("Zoom", std::nullopt);
    still.app.advance(19.9);
    EXPECT_EQ(still.app.meetings->dismissals, 0);
    const auto before = still.app.changes.size();
    still.app.advance(0.1);
    EXPECT_EQ(still.app.meetings->dismissals, 1);
    EXPECT_EQ(still.app.state->phase.get(), Phase::idle);
    ASSERT_EQ(still.app.changes.size(), before + 1);
    EXPECT_EQ(still.app.changes.back().state, "idle");
    still.app.advance(0.2);
    EXPECT_FALSE(still.banner().visible);
    EXPECT_FALSE(still.banner().content.has_value());

    Indicator movedOn;
    movedOn.detect("Zoom", std::nullopt);
    movedOn.enter(Phase::meetingRecording);
    movedOn.app.advance(25);
    EXPECT_EQ(movedOn.app.meetings->dismissals, 0);
    EXPECT_EQ(movedOn.app.state->phase.get(), Phase::meetingRecording);
}

TEST(FloatingIndicator, OnlyTheLatestShowsDismissalRuns) {
    Indicator indicator;
    indicator.detect("Zoom", std::nullopt);
    indicator.app.advance(10);
    indicator.detect("Zoom", std::nullopt);
    indicator.app.advance(19.9);
    EXPECT_EQ(indicator.app.meetings->dismissals, 0);
    EXPECT_TRUE(indicator.banner().showing());
    indicator.app.advance(0.1);
    EXPECT_EQ(indicator.app.meetings->dismissals, 1);
}

TEST(FloatingIndicator, AnOrbUpdateFadesAVisibleBannerAndCancelsItsDismissal) {
    Indicator indicator;
    indicator.detect("Zoom", std::nullopt);
    indicator.enter(Phase::recording);
    EXPECT_EQ(indicator.banner().fadingTo, 0.0);
    indicator.app.advance(0.2);
    EXPECT_FALSE(indicator.banner().visible);
    EXPECT_FALSE(indicator.banner().content.has_value());
    indicator.app.advance(25);
    EXPECT_EQ(indicator.app.meetings->dismissals, 0);
}

TEST(FloatingIndicator, AFadingBannerDoesNotTakeTheNextOneAway) {
    Indicator indicator;
    indicator.detect("Zoom", std::nullopt);
    indicator.enter(Phase::idle);
    indicator.app.advance(0.1);
    indicator.detect("Teams", std::nullopt);
    indicator.app.advance(1.0);
    EXPECT_TRUE(indicator.banner().showing());
    ASSERT_TRUE(indicator.banner().content.has_value());
    EXPECT_EQ(indicator.banner().content->appName, "Teams");
}

TEST(FloatingIndicator, TheBannersButtonsRecordOrDismissAndFadeItOut) {
    enum class Press { record, dismiss };
    struct Case {
        Press press;
        bool signedIn;
        int starts, dismissals, signInRequests;
        Phase phase;
    };
    const std::vector<Case> cases = {
        {Press::record, true, 1, 0, 0, Phase::meetingDetected},
        {Press::record, false, 0, 0, 1, Phase::meetingDetected},
        {Press::dismiss, true, 0, 1, 0, Phase::idle},
    };
    for (const auto& c : cases) {
        Indicator indicator;
        indicator.app.web.loggedIn = c.signedIn;
        indicator.detect("Zoom", std::nullopt);
        auto& banner = indicator.banner();
        (c.press == Press::record ? banner.onRecord : banner.onDismiss)();
        indicator.app.settle();
        EXPECT_EQ(indicator.app.meetings->starts, c.starts);
        EXPECT_EQ(indicator.app.meetings->dismissals, c.dismissals);
        EXPECT_EQ(indicator.app.signInRequests, c.signInRequests);
        EXPECT_EQ(indicator.app.state->phase.get(), c.phase);
        EXPECT_EQ(banner.fadingTo, 0.0);
        indicator.app.advance(0.2);
        EXPECT_FALSE(banner.visible);
    }
}

TEST(FloatingIndicator, StopInTheOrbStopsTheMeeting) {
    Indicator indicator;
    indicator.enter(Phase::meetingRecording);
    indicator.windows.onStop();
    indicator.app.settle();
    EXPECT_EQ(indicator.app.meetings->stops, 1);
}

TEST(FloatingIndicator, PendingWorkEndsWithTheController) {
    Indicator indicator;
    indicator.enter(Phase::injecting);
    indicator.detect("Zoom", std::nullopt);
    auto stop = indicator.windows.onStop;
    indicator.controller.reset();
    indicator.app.advance(25);
    stop();
    indicator.app.settle();
    EXPECT_EQ(indicator.app.meetings->dismissals, 0);
    EXPECT_EQ(indicator.app.meetings->stops, 0);
    EXPECT_EQ(indicator.app.state->phase.get(), Phase::meetingDetected);
}
