// An onboarding state on the real parts of this desktop: its own microphone
// recorder, platform recogniser and X key monitor for the practice, and the
// desktop's permission checks. The onboarding window makes one per window.
#pragma once

#include <memory>

#include "RiloApp/onboarding/OnboardingState.h"
#include "platform/desktop/DesktopPermissions.h"

namespace rilo {

// `scheduler` and `alerts` must outlive the state.
[[nodiscard]] std::unique_ptr<OnboardingState> makeDesktopOnboardingState(platform::Scheduler& scheduler,
                                                                          platform::AlertPresenter& alerts);

// The practice manager alone, on the same real parts.
[[nodiscard]] std::unique_ptr<OnboardingDictationManager> makeDesktopDictationManager(platform::Scheduler& scheduler);

}  // namespace rilo
