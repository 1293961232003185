// The content of the first-run onboarding window: the progress bar from the
// second step on, and the view of the current step, 960 × 680 and dark
// whatever the desktop's appearance. It owns one onboarding state for its
// whole life, so every window starts again at the welcome. "Finish" on the
// last step runs the completion it was given; closing the window does not.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "RiloApp/onboarding/OnboardingState.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class OnboardingProgressBar;

class OnboardingView : public QWidget {
public:
    static constexpr int width = 960;
    static constexpr int height = 680;

    // `scheduler` must outlive the view; the state is the view's from now on.
    OnboardingView(std::unique_ptr<OnboardingState> state, platform::Scheduler& scheduler,
                   std::function<void()> onComplete, QWidget* parent = nullptr);
    ~OnboardingView() override;

    [[nodiscard]] OnboardingState& state() { return *state_; }
    // The step view on screen now.
    [[nodiscard]] QWidget* currentStepView() const { return step_; }
    // Nothing on the welcome step.
    [[nodiscard]] OnboardingProgressBar* progressBar() const;

private:
    void showStep(OnboardingStep step);
    [[nodiscard]] QWidget* makeStep(OnboardingStep step);

    std::unique_ptr<OnboardingState> state_;
    platform::Scheduler& scheduler_;
    std::function<void()> onComplete_;
    QWidget* barArea_;
    OnboardingProgressBar* bar_;
    QWidget* step_ = nullptr;
    std::vector<QPointer<QWidget>> retired_;  // left, waiting for their deletion
    std::optional<OnboardingStep> shownStep_;
    platform::Subscription stepWatch_;
};

}  // namespace rilo
