// The phase step, the orb's size and place, the banner's texts and the
// indicator's timers.
#include "RiloApp/overlay/FloatingIndicatorController.h"

#include <algorithm>
#include <utility>

#include "RiloApp/state/AppState.h"
#include "core/UnicodeText.h"

namespace rilo {

namespace {

using platform::Seconds;

constexpr Seconds doneHideDelay{1.2};
constexpr Seconds meetingDismissDelay{20.0};
constexpr Seconds meetingLabelInterval{1.0};
constexpr Seconds bannerFadeIn{0.25};
constexpr Seconds bannerFadeOut{0.2};

struct OrbPhase {
    OrbMode mode;
    const char* label;  // nullptr: the meeting manager's status text
};

std::optional<OrbPhase> orbPhase(const std::string& state) {
    if (state == "recording") return OrbPhase{OrbMode::recording, "Wrenly is listening…"};
    if (state == "askListening") return OrbPhase{OrbMode::askListening, "Ask Mode — speak command…"};
    if (state == "transcribing" || state == "polishing") return OrbPhase{OrbMode::processing, "Processing…"};
    if (state == "askProcessing") return OrbPhase{OrbMode::processing, "Ask Mode — thinking…"};
    if (state == "screenshotCapturing") return OrbPhase{OrbMode::processing, "Capturing screenshot…"};
    if (state == "screenshotProcessing") return OrbPhase{OrbMode::processing, "Analyzing screenshot…"};
    if (state == "injecting") return OrbPhase{OrbMode::done, "Done"};
    if (state == "meetingRecording") return OrbPhase{OrbMode::meetingRecording, nullptr};
    if (state == "meetingProcessing") return OrbPhase{OrbMode::processing, "Transcribing meeting…"};
    if (state == "meetingComplete") return OrbPhase{OrbMode::done, "Meeting notes ready"};
    return std::nullopt;
}

}  // namespace

FloatingIndicatorController::FloatingIndicatorController(AppState& appState, platform::Scheduler& mainScheduler,
                                                         platform::NotificationCenter& notifications,
                                                         IndicatorWindowFactory& windows)
    : appState_(appState), scheduler_(mainScheduler), notifications_(notifications), windows_(windows) {
    observeState();
}

FloatingIndicatorController::~FloatingIndicatorController() {
    alive_.reset();
}

int FloatingIndicatorController::orbWidth(OrbMode mode, std::string_view label) {
    const bool meeting = mode == OrbMode::meetingRecording;
    const int base = meeting ? 140 : 80;
    const int minimum = meeting ? 260 : 200;
    const auto characters = static_cast<int>(unicode_text::graphemeClusters(label).size());
    return std::max(base + 9 * characters, minimum);
}

std::string FloatingIndicatorController::eventTime(platform::TimePoint start, platform::TimePoint now) {
    const double seconds = std::chrono::duration<double>(start - now).count();
    const auto minutes = std::max<long long>(0, static_cast<long long>(seconds / 60.0));
    if (minutes < 1) return "now";
    return "in " + std::to_string(minutes) + "m";
}

void FloatingIndicatorController::observeState() {
    std::weak_ptr<bool> alive = alive_;
    phaseObservation_ =
        notifications_.addObserver(riloDictationStateChanged, [this, alive](const platform::Notification& note) {
            const auto state = note.userInfo.find("state");
            if (state == note.userInfo.end()) return;
            scheduler_.post([this, alive, text = state->second] {
                if (alive.lock()) runPhaseStep(text);
            });
        });
}

void FloatingIndicatorController::runPhaseStep(const std::string& state) {
    if (state == "meetingDetected") {
        showMeetingBanner();
        return;
    }
    const auto step = orbPhase(state);
    if (!step) {
        meetingTimerTask_.cancel();
        hide();
        return;
    }
    if (state == "meetingProcessing" || state == "meetingComplete") meetingTimerTask_.cancel();
    updateIndicator(step->mode, step->label ? step->label : appState_.meetingManager().statusText());
    if (step->mode == OrbMode::meetingRecording) startMeetingTimer();
}

void FloatingIndicatorController::updateIndicator(OrbMode mode, const std::string& label) {
    // A finished phase's pending hide belongs to that phase only: the orb
    // shown now must not disappear under the user.
    doneHideWork_.cancel();
    hideMeetingBanner();
    if (!window_) {
        std::weak_ptr<bool> alive = alive_;
        window_ = windows_.makeOrbWindow(viewModel_, [this, alive] {
            if (alive.lock()) appState_.stopMeetingRecording();
        });
    }
    window_->setIgnoresMouseEvents(mode != OrbMode::meetingRecording);
    viewModel_.mode = mode;
    viewModel_.label = label;
    const int width = orbWidth(mode, label);
    window_->setContentSize(width, orbHeight);
    place(*window_, width);
    window_->orderFront();
    if (mode == OrbMode::done) {
        doneHideWork_ = scheduler_.after(doneHideDelay, [this] {
            if (window_) window_->orderOut();
        });
    }
}

void FloatingIndicatorController::place(IndicatorWindow& window, int width) {
    // Without a screen the window keeps the place it had.
    const auto screen = windows_.mainScreen();
    if (!screen) return;
    window.setFrameOrigin(screen->x + (screen->width - width) / 2, screen->y + screen->topInset + screenGap);
}

void FloatingIndicatorController::showMeetingBanner() {
    meetingDismissWork_.cancel();
    meetingTimerTask_.cancel();
    // A fade-out still running from before must not take the new banner away.
    bannerFadeOutWork_.cancel();
    if (!meetingBannerWindow_) meetingBannerWindow_ = windows_.makeMeetingBannerWindow();
    meetingBannerWindow_->setIgnoresMouseEvents(false);

    auto& meetings = appState_.meetingManager();
    MeetingBannerContent content;
    content.appName = meetings.detectedApp().value_or("Meeting");
    if (const auto event = meetings.detectedEvent()) {
        content.eventTitle = event->title;
        content.eventTime = eventTime(event->startDate, scheduler_.clock().now());
    }
    std::weak_ptr<bool> alive = alive_;
    meetingBannerWindow_->setContent(
        content,
        [this, alive] {
            if (!alive.lock()) return;
            appState_.startMeetingRecording();
            hideMeetingBanner();
        },
        [this, alive] {
            if (alive.lock()) dismissMeeting();
        });
    meetingBannerWindow_->setContentSize(bannerWidth, bannerHeight);
    place(*meetingBannerWindow_, bannerWidth);
    meetingBannerWindow_->setAlpha(0.0);
    meetingBannerWindow_->orderFront();
    meetingBannerWindow_->fadeAlpha(1.0, bannerFadeIn);
    meetingDismissWork_ = scheduler_.after(meetingDismissDelay, [this] {
        if (appState_.phase.get() == AppState::Phase::meetingDetected) dismissMeeting();
    });
}

void FloatingIndicatorController::dismissMeeting() {
    appState_.meetingManager().dismissDetection();
    appState_.phase = AppState::Phase::idle;
    hideMeetingBanner();
}

void FloatingIndicatorController::hideMeetingBanner() {
    meetingDismissWork_.cancel();
    if (!meetingBannerWindow_) return;
    meetingBannerWindow_->fadeAlpha(0.0, bannerFadeOut);
    bannerFadeOutWork_ = scheduler_.after(bannerFadeOut, [this] {
        meetingBannerWindow_->orderOut();
        meetingBannerWindow_->clearContent();
    });
}

void FloatingIndicatorController::startMeetingTimer() {
    meetingTimerTask_ = scheduler_.every(meetingLabelInterval, [this] {
        if (appState_.phase.get() != AppState::Phase::meetingRecording) {
            meetingTimerTask_.cancel();
            return;
        }
        viewModel_.label = appState_.meetingManager().statusText();
    });
}

void FloatingIndicatorController::hide() {
    meetingDismissWork_.cancel();
    meetingTimerTask_.cancel();
    doneHideWork_.cancel();
    if (window_) {
        window_->setIgnoresMouseEvents(true);
        window_->orderOut();
    }
    hideMeetingBanner();
}

}  // namespace rilo
