// The model behind the first-run onboarding window: which step is on screen
// (moving only forward, one step at a time), the two answers of the setup
// step, one flag per permission the application needs, the poll that
// refreshes those flags while the permissions step shows, and the practice
// dictation of the two practice steps. One state lives as long as its
// onboarding window; nothing outside that window reads it.
//
// Every operation runs on the main thread (the scheduler's). The permission
// checks block, so they run on the task runner and their answers are applied
// back on the main thread. A flag, once set, stays set for the life of the
// state: a permission withdrawn during the onboarding still shows as granted.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "RiloApp/onboarding/OnboardingDictationManager.h"
#include "RiloApp/onboarding/PermissionProvider.h"
#include "core/TaskRunner.h"
#include "core/RawValue.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

enum class OnboardingStep { welcome = 0, setup = 1, permissions = 2, dictationMode = 3, askMode = 4, done = 5 };

[[nodiscard]] constexpr int rawValue(OnboardingStep step) {
    return static_cast<int>(step);
}
// The step with this raw value, or nothing.
[[nodiscard]] std::optional<OnboardingStep> onboardingStep(int rawValue);

template <>
struct EnumCases<OnboardingStep> {
    using Step = OnboardingStep;
    static constexpr std::array all{Step::welcome,       Step::setup,   Step::permissions,
                                    Step::dictationMode, Step::askMode, Step::done};
    static constexpr bool listable = true;
};

enum class DataSharingChoice { helpImprove, dontShare };

class OnboardingState {
public:
    static constexpr platform::Seconds pollInterval{0.8};

    // The state owns the provider, the practice manager and the runner; the
    // scheduler must outlive it. Throws std::invalid_argument when a service
    // is missing.
    OnboardingState(platform::Scheduler& scheduler, std::unique_ptr<PermissionProvider> permissions,
                    std::unique_ptr<OnboardingDictationManager> dictationManager,
                    std::unique_ptr<TaskRunner> runner = nullptr);
    ~OnboardingState();
    OnboardingState(const OnboardingState&) = delete;
    OnboardingState& operator=(const OnboardingState&) = delete;

    platform::Published<OnboardingStep> currentStep{OnboardingStep::welcome};
    platform::Published<std::string> selectedLanguage{std::string("English")};
    platform::Published<DataSharingChoice> dataSharing{DataSharingChoice::dontShare};
    platform::Published<bool> micPermission{false};
    platform::Published<bool> speechPermission{false};
    platform::Published<bool> accessibilityPermission{false};
    platform::Published<bool> screenRecordingPermission{false};

    [[nodiscard]] bool allPermissionsGranted() const;
    [[nodiscard]] OnboardingDictationManager& dictationManager() { return *dictationManager_; }

    // Moves to the next step; nothing on the last.
    void advance();

    // Each sets its flag when the permission is granted, and otherwise opens
    // the desktop's settings for it (Accessibility first switches assistive
    // technologies on). The screen-capture flag is left to the poll.
    void requestMicrophone();
    void requestSpeechRecognition();
    void requestAccessibility();
    void requestScreenRecording();

    // Refreshes the flags now and then every 0.8 s until stopped; a second
    // start replaces the first poll.
    void startPollingPermissions();
    void stopPollingPermissions();
    [[nodiscard]] bool isPollingPermissions() const { return permissionTimer_.active(); }

private:
    void refreshAll();
    void request(Permission permission);
    void grant(Permission permission);
    [[nodiscard]] platform::Published<bool>& flag(Permission permission);

    platform::Scheduler& scheduler_;
    std::unique_ptr<PermissionProvider> permissions_;
    std::unique_ptr<OnboardingDictationManager> dictationManager_;
    std::unique_ptr<TaskRunner> runner_;  // after what its jobs use, so it ends first

    platform::Subscription permissionTimer_;
    bool refreshRunning_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rilo
