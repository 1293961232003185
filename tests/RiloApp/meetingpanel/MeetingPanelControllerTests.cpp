// The meeting panel's controller against a fake meeting manager, a fake
// window and virtual time: when the panel shows and hides, its frames, and
// what its closures do.
#include <gtest/gtest.h>

#include <stdexcept>

#include "PanelFakes.h"
#include "RiloApp/meetingpanel/MeetingPanelController.h"
#include "RiloApp/state/AppStateFixture.h"

using namespace rilo;
using testsupport::FakePanelWindow;
using testsupport::PanelMeetingManager;
using Phase = MeetingPhase;

namespace {

struct Panel {
    testsupport::AppStateFixture app{false};
    PanelMeetingManager* meetings = nullptr;
    testsupport::FakePanelWindows windows;
    std::unique_ptr<MeetingPanelController> controller;

    explicit Panel(bool withLiveAssist = true) {
        auto owned = std::make_unique<PanelMeetingManager>();
        meetings = owned.get();
        app.meetingManager = std::move(owned);
        if (withLiveAssist)
            app.liveAssistFactory = [](MeetingManagerProtocol&, WebServicePort&) {
                return std::make_unique<testsupport::EmptyLiveAssist>();
            };
        app.state = app.make();
        app.state->initialize();
        app.settle();
        controller = std::make_unique<MeetingPanelController>(*app.state, app.scheduler, windows);
    }
    void setup() {
        controller->setup();
        app.settle();
    }
    void enter(Phase phase) {
        meetings->phase_ = phase;
        app.settle();
    }
    FakePanelWindow& window() { return *windows.window; }
    bool expanded() { return controller->panelState().isExpanded.get(); }
    // What the view's expand control does.
    void toggleExpansion() {
        auto& state = controller->panelState();
        state.isExpanded = !state.isExpanded.get();
        if (state.onExpandedChanged) state.onExpandedChanged(state.isExpanded.get());
    }
};

}  // namespace

TEST(MeetingPanelController, ShowsCollapsedAtEveryRecordingAndHidesOnlyAtIdle) {
    Panel panel;
    panel.setup();
    ASSERT_EQ(panel.windows.made, 1);
    EXPECT_FALSE(panel.window().visible);

    panel.enter(Phase::recording);
    EXPECT_TRUE(panel.window().visible);
    EXPECT_FALSE(panel.expanded());
    EXPECT_EQ(panel.window().current.height, MeetingPanelController::collapsedHeight);

    for (Phase phase : {Phase::processing, Phase::complete, Phase::detected, Phase::error}) {
        panel.enter(phase);
        EXPECT_TRUE(panel.window().visible) << rawValue(phase);
    }
    panel.enter(Phase::idle);
    EXPECT_FALSE(panel.window().visible);

    // A second meeting, the panel left expanded in the first.
    panel.enter(Phase::recording);
    panel.toggleExpansion();
    ASSERT_EQ(panel.window().current.height, MeetingPanelController::expandedHeight);
    panel.enter(Phase::idle);
    panel.enter(Phase::recording);
    EXPECT_TRUE(panel.window().visible);
    EXPECT_FALSE(panel.expanded());
    EXPECT_EQ(panel.window().current.height, MeetingPanelController::collapsedHeight);
    EXPECT_EQ(panel.windows.made, 1);
}

TEST(MeetingPanelController, CollapsesWhenTheMeetingCompletesAndStaysShown) {
    Panel panel;
    panel.setup();
    panel.enter(Phase::recording);
    panel.toggleExpansion();
    panel.enter(Phase::processing);
    ASSERT_TRUE(panel.expanded());
    const PanelFrame expanded = panel.window().current;

    panel.enter(Phase::complete);
    EXPECT_TRUE(panel.window().visible);
    EXPECT_FALSE(panel.expanded());
    EXPECT_EQ(panel.window().current,
              (PanelFrame{expanded.x, expanded.y, expanded.width, MeetingPanelController::collapsedHeight}));
}

TEST(MeetingPanelController, CloseHidesThePanelUntilTheNextRecording) {
    Panel panel;
    panel.setup();
    panel.enter(Phase::recording);
    panel.windows.inputs->onClose();
    EXPECT_FALSE(panel.window().visible);
    EXPECT_EQ(panel.meetings->stops, 0);

    panel.meetings->publish();
    panel.enter(Phase::processing);
    EXPECT_FALSE(panel.window().visible);
    panel.enter(Phase::recording);
    EXPECT_TRUE(panel.window().visible);
}

TEST(MeetingPanelController, PlacesThePanelBelowTheTopInsetOfThePrimaryScreen) {
    struct Case {
        std::optional<ScreenArea> screen;
        PanelFrame expected;
    };
    const std::vector<Case> cases = {
        {ScreenArea{0, 0, 1280, 800, 0}, {390, 60, 500, 54}},
        {ScreenArea{1920, 0, 2560, 1440, 27}, {1920 + 1030, 87, 500, 54}},
        {std::nullopt, {0, 0, 500, 54}},
    };
    for (const auto& c : cases) {
        Panel panel;
        panel.windows.screen = c.screen;
        panel.setup();
        EXPECT_EQ(panel.window().current, c.expected);
    }
}

TEST(MeetingPanelController, ExpandingMovesOnlyTheBottomEdgeAlsoAfterADrag) {
    Panel panel;
    panel.setup();
    panel.enter(Phase::recording);
    const PanelFrame collapsed = panel.window().current;

    panel.toggleExpansion();
    PanelFrame expanded = panel.window().current;
    EXPECT_EQ(expanded.y, collapsed.y);
    EXPECT_EQ(expanded.x, collapsed.x);
    EXPECT_EQ(expanded.y + expanded.height, collapsed.y + collapsed.height + 466);
    ASSERT_EQ(panel.window().animations.size(), 1u);
    EXPECT_DOUBLE_EQ(panel.window().animations[0].count(), 0.25);

    panel.toggleExpansion();
    EXPECT_EQ(panel.window().current, collapsed);

    // The user drags it elsewhere.
    panel.window().current.x = 40;
    panel.window().current.y = 300;
    panel.toggleExpansion();
    EXPECT_EQ(panel.window().current, (PanelFrame{40, 300, 500, 520}));
    panel.toggleExpansion();
    EXPECT_EQ(panel.window().current, (PanelFrame{40, 300, 500, 54}));
}

TEST(MeetingPanelController, StopAsksTheApplicationStateOnce) {
    Panel panel;
    panel.setup();
    panel.enter(Phase::recording);
    panel.windows.inputs->onStop();
    panel.app.settle();
    EXPECT_EQ(panel.meetings->stops, 1);
    EXPECT_TRUE(panel.window().visible);
}

TEST(MeetingPanelController, ClosuresDoNothingOnceTheControllerIsGone) {
    Panel panel;
    panel.setup();
    panel.enter(Phase::recording);
    auto onClose = panel.windows.inputs->onClose;
    auto onStop = panel.windows.inputs->onStop;
    auto resize = panel.controller->panelState().onExpandedChanged;
    panel.controller.reset();
    onClose();
    onStop();
    resize(true);
    panel.app.settle();
    EXPECT_EQ(panel.meetings->stops, 0);
}

TEST(MeetingPanelController, SetupWithoutTheLiveAssistServiceIsRefused) {
    Panel panel(false);
    EXPECT_THROW(panel.controller->setup(), std::logic_error);
    EXPECT_EQ(panel.windows.made, 0);
    panel.enter(Phase::recording);  // nothing follows the phase
}
