// Steps, permission flags and their poll.
#include "RiloApp/onboarding/OnboardingState.h"

#include <stdexcept>

namespace rilo {

namespace {

// A check that fails outright reads as a permission not granted.
bool grantedOrFalse(PermissionProvider& provider, Permission permission) {
    try {
        return provider.isGranted(permission);
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<OnboardingStep> onboardingStep(int rawValue) {
    for (const OnboardingStep step : allCases<OnboardingStep>())
        if (static_cast<int>(step) == rawValue) return step;
    return std::nullopt;
}

OnboardingState::OnboardingState(platform::Scheduler& scheduler, std::unique_ptr<PermissionProvider> permissions,
                                 std::unique_ptr<OnboardingDictationManager> dictationManager,
                                 std::unique_ptr<TaskRunner> runner)
    : scheduler_(scheduler),
      permissions_(std::move(permissions)),
      dictationManager_(std::move(dictationManager)),
      runner_(runner ? std::move(runner) : std::make_unique<ThreadTaskRunner>()) {
    if (!permissions_ || !dictationManager_)
        throw std::invalid_argument("the onboarding needs a permission provider and a practice manager");
}

OnboardingState::~OnboardingState() {
    permissionTimer_.cancel();
    *alive_ = false;
}

bool OnboardingState::allPermissionsGranted() const {
    return micPermission.get() && speechPermission.get() && accessibilityPermission.get() &&
           screenRecordingPermission.get();
}

void OnboardingState::advance() {
    if (const auto next = onboardingStep(rawValue(currentStep.get()) + 1)) currentStep = *next;
}

platform::Published<bool>& OnboardingState::flag(Permission permission) {
    switch (permission) {
        case Permission::microphone: return micPermission;
        case Permission::speechRecognition: return speechPermission;
        case Permission::accessibility: return accessibilityPermission;
        case Permission::screenRecording: return screenRecordingPermission;
    }
    return micPermission;
}

void OnboardingState::grant(Permission permission) {
    auto& granted = flag(permission);
    if (!granted.get()) granted = true;
}

// --- Requests ----------------------------------------------------------------

void OnboardingState::requestMicrophone() {
    request(Permission::microphone);
}
void OnboardingState::requestSpeechRecognition() {
    request(Permission::speechRecognition);
}
void OnboardingState::requestAccessibility() {
    request(Permission::accessibility);
}
void OnboardingState::requestScreenRecording() {
    request(Permission::screenRecording);
}

void OnboardingState::request(Permission permission) {
    // Nothing on this desktop asks the user about the microphone, the speech
    // model or the output's monitor: a refused one is only mended in the
    // settings. Accessibility can be switched on from here.
    struct Answer {
        bool granted = false;
        bool grantedByPrompt = false;
    };
    PermissionProvider* provider = permissions_.get();
    platform::Scheduler* scheduler = &scheduler_;
    std::weak_ptr<bool> alive = alive_;
    runner_->run([this, provider, scheduler, alive, permission](std::stop_token) {
        Answer answer;
        answer.granted = grantedOrFalse(*provider, permission);
        if (!answer.granted && permission == Permission::accessibility) {
            try {
                answer.grantedByPrompt = provider->promptForAccessibility();
            } catch (...) {
                answer.grantedByPrompt = false;
            }
        }
        scheduler->post([this, alive, permission, answer] {
            if (!alive.lock()) return;
            if (answer.granted || answer.grantedByPrompt) {
                grant(permission);
                return;
            }
            permissions_->openSettings(permission);
        });
    });
}

// --- The poll ------------------------------------------------------------------

void OnboardingState::startPollingPermissions() {
    refreshAll();
    stopPollingPermissions();
    std::weak_ptr<bool> alive = alive_;
    permissionTimer_ = scheduler_.every(pollInterval, [this, alive] {
        if (alive.lock()) refreshAll();
    });
}

void OnboardingState::stopPollingPermissions() {
    permissionTimer_.cancel();
}

void OnboardingState::refreshAll() {
    // Each refresh opens audio streams; a tick that finds the last one still
    // reading lets it finish instead of piling up readers.
    if (refreshRunning_) return;
    refreshRunning_ = true;
    PermissionProvider* provider = permissions_.get();
    platform::Scheduler* scheduler = &scheduler_;
    std::weak_ptr<bool> alive = alive_;
    runner_->run([this, provider, scheduler, alive](std::stop_token) {
        std::array<bool, allPermissions.size()> granted{};
        for (std::size_t i = 0; i < allPermissions.size(); ++i)
            granted[i] = grantedOrFalse(*provider, allPermissions[i]);
        scheduler->post([this, alive, granted] {
            if (!alive.lock()) return;
            refreshRunning_ = false;
            for (std::size_t i = 0; i < allPermissions.size(); ++i)
                if (granted[i]) grant(allPermissions[i]);
        });
    });
}

}  // namespace rilo
