// Shows the application's phase outside every window. It follows the phase
// notification and drives two small floating windows at the top centre of
// the primary screen: the orb, for the dictation, Ask, screenshot and meeting
// phases, and the meeting banner, which offers to record a detected meeting
// and dismisses the detection by itself after 20 s. One controller lives as
// long as the application; everything runs on the main scheduler's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "RiloApp/overlay/FloatingViewModel.h"
#include "RiloApp/overlay/IndicatorWindows.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class AppState;

class FloatingIndicatorController {
public:
    using OrbMode = rilo::OrbMode;

    static constexpr int orbHeight = 48;
    static constexpr int bannerWidth = 340;
    static constexpr int bannerHeight = 52;
    static constexpr int screenGap = 4;  // below the top inset

    // Starts observing the phase notification on `notifications`. The
    // references must outlive the controller.
    FloatingIndicatorController(AppState& appState, platform::Scheduler& mainScheduler,
                                platform::NotificationCenter& notifications, IndicatorWindowFactory& windows);
    ~FloatingIndicatorController();
    FloatingIndicatorController(const FloatingIndicatorController&) = delete;
    FloatingIndicatorController& operator=(const FloatingIndicatorController&) = delete;

    [[nodiscard]] FloatingViewModel& viewModel() { return viewModel_; }

    // Shows the meeting banner for the current detection.
    void showMeetingBanner();
    // Hides the orb and the banner and stops the pending work.
    void hide();

    // The orb window's width for `label` in `mode`: wider for the meeting's
    // status and its "Stop" button, never below a minimum.
    [[nodiscard]] static int orbWidth(OrbMode mode, std::string_view label);
    // "now" below one minute, otherwise "in <minutes>m".
    [[nodiscard]] static std::string eventTime(platform::TimePoint start, platform::TimePoint now);

private:
    void observeState();
    void runPhaseStep(const std::string& state);
    void updateIndicator(OrbMode mode, const std::string& label);
    void place(IndicatorWindow& window, int width);
    void hideMeetingBanner();
    void startMeetingTimer();
    void dismissMeeting();

    AppState& appState_;
    platform::Scheduler& scheduler_;
    platform::NotificationCenter& notifications_;
    IndicatorWindowFactory& windows_;
    FloatingViewModel viewModel_;

    std::unique_ptr<IndicatorWindow> window_;
    std::unique_ptr<MeetingBannerWindow> meetingBannerWindow_;
    platform::Subscription meetingDismissWork_;
    platform::Subscription meetingTimerTask_;
    platform::Subscription doneHideWork_;
    platform::Subscription bannerFadeOutWork_;
    platform::Subscription phaseObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rilo
