// The first onboarding step: the product's one-line promise and "Continue".
#pragma once

#include <QWidget>

namespace rilo {

class OnboardingState;

class WelcomeStep : public QWidget {
public:
    explicit WelcomeStep(OnboardingState& state, QWidget* parent = nullptr);
};

}  // namespace rilo
