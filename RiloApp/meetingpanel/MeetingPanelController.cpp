// Building, placing, showing and resizing the meeting panel.
#include "RiloApp/meetingpanel/MeetingPanelController.h"

#include <stdexcept>
#include <utility>

#include "RiloApp/state/AppState.h"

namespace rilo {

MeetingPanelController::MeetingPanelController(AppState& appState, platform::Scheduler& mainScheduler,
                                               MeetingPanelWindowFactory& windows)
    : appState_(appState), scheduler_(mainScheduler), windows_(windows) {}

MeetingPanelController::~MeetingPanelController() {
    alive_.reset();
    phaseObservation_.cancel();
    panelState_.onExpandedChanged = nullptr;
}

PanelFrame MeetingPanelController::initialFrame(const std::optional<ScreenArea>& screen) {
    if (!screen) return PanelFrame{0, 0, panelWidth, collapsedHeight};
    return PanelFrame{screen->x + (screen->width - panelWidth) / 2, screen->y + screen->topInset + screenGap,
                      panelWidth, collapsedHeight};
}

PanelFrame MeetingPanelController::resizedFrame(const PanelFrame& current, bool expanded) {
    PanelFrame frame = current;
    frame.height = expanded ? expandedHeight : collapsedHeight;
    return frame;
}

void MeetingPanelController::setup() {
    LiveAssistServiceProtocol* liveAssist = appState_.liveAssistService();
    if (!liveAssist)
        throw std::logic_error(
            "The meeting panel needs the live-assist service: initialize the application state first");

    std::weak_ptr<bool> alive = alive_;
    MeetingPanelInputs inputs{appState_.meetingManager(), *liveAssist, panelState_,
                              [this, alive] {
                                  if (alive.lock() && panel_) panel_->orderOut();
                              },
                              [this, alive] {
                                  if (alive.lock()) appState_.stopMeetingRecording();
                              }};
    panel_ = windows_.makePanel(std::move(inputs));
    panel_->setFrame(initialFrame(windows_.mainScreen()));
    panelState_.onExpandedChanged = [this, alive](bool expanded) {
        if (alive.lock()) resizePanel(expanded);
    };
    observeState();
}

void MeetingPanelController::observeState() {
    std::weak_ptr<bool> alive = alive_;
    phaseObservation_ = appState_.meetingManager().phase().subscribe([this, alive](MeetingPhase phase) {
        scheduler_.post([this, alive, phase] {
            if (!alive.lock() || !panel_) return;
            if (phase == MeetingPhase::recording) {
                panelState_.isExpanded = false;
                // A window left expanded would catch clicks meant for the
                // applications below the collapsed strip.
                if (const PanelFrame current = panel_->frame(); current.height != collapsedHeight)
                    panel_->setFrame(resizedFrame(current, false));
                panel_->orderFrontWithoutActivating();
            } else if (phase == MeetingPhase::complete) {
                // Expanded at the top of the screen, the panel would cover
                // the Home page's banner that offers to save the notes.
                if (panelState_.isExpanded.get()) {
                    panelState_.isExpanded = false;
                    resizePanel(false);
                }
            } else if (phase == MeetingPhase::idle) {
                panel_->orderOut();
            }
        });
    });
}

void MeetingPanelController::resizePanel(bool expanded) {
    if (!panel_) return;
    panel_->animateFrame(resizedFrame(panel_->frame(), expanded), resizeDuration);
}

}  // namespace rilo
