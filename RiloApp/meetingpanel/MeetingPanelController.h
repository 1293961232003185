// Owns the floating meeting panel: builds its window once around the panel's
// view, shows it collapsed (without activating Wrenly) whenever a meeting
// starts recording, collapses it when the meeting completes, hides it when
// the meeting manager returns to idle, and grows or shrinks it at its bottom
// edge when the view's expand control asks.
// One controller lives as long as the application; everything runs on the
// main scheduler's thread.
#pragma once

#include <memory>
#include <optional>

#include "RiloApp/meetingpanel/MeetingPanelState.h"
#include "RiloApp/meetingpanel/MeetingPanelWindow.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class AppState;

class MeetingPanelController {
public:
    static constexpr int panelWidth = 500;
    static constexpr int collapsedHeight = 54;
    static constexpr int expandedHeight = 520;
    static constexpr int screenGap = 60;  // below the top inset
    static constexpr platform::Seconds resizeDuration{0.25};

    // Makes no window yet. The references must outlive the controller.
    MeetingPanelController(AppState& appState, platform::Scheduler& mainScheduler, MeetingPanelWindowFactory& windows);
    ~MeetingPanelController();
    MeetingPanelController(const MeetingPanelController&) = delete;
    MeetingPanelController& operator=(const MeetingPanelController&) = delete;

    // Builds the hidden panel and starts following the meeting phase; call
    // once, after AppState::initialize() made the live-assist service.
    // Throws std::logic_error when there is no live-assist service.
    void setup();

    [[nodiscard]] MeetingPanelState& panelState() { return panelState_; }
    [[nodiscard]] MeetingPanelWindow* panel() { return panel_.get(); }

    // The first frame: centred on `screen`, its top edge `screenGap` below
    // the band the screen's top panel reserves; at the origin without a screen.
    [[nodiscard]] static PanelFrame initialFrame(const std::optional<ScreenArea>& screen);
    // `current` at the height for `expanded`, its top edge where it was.
    [[nodiscard]] static PanelFrame resizedFrame(const PanelFrame& current, bool expanded);

private:
    void observeState();
    void resizePanel(bool expanded);

    AppState& appState_;
    platform::Scheduler& scheduler_;
    MeetingPanelWindowFactory& windows_;
    std::unique_ptr<MeetingPanelWindow> panel_;
    MeetingPanelState panelState_;
    platform::Subscription phaseObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rilo
