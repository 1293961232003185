// The permissions step: one card per permission the application needs, each
// turning granted as soon as the desktop reports it, while the step shows and
// the state polls. "Continue" always moves on; "Skip for now" stands beside
// it while anything is missing. Neither asks the user anything further.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <functional>

#include "RiloApp/onboarding/OnboardingStyle.h"
#include "platform/foundation/Published.h"

namespace rilo {

class OnboardingState;
class GrayButton;
class WrappedText;

// One permission: its title and line, "Allow" while missing, a check mark
// once granted. The change to granted fades in.
class PermCard : public onboarding::Card {
public:
    struct Texts {
        QString title;
        QString subtitle;
    };
    PermCard(Texts missing, Texts granted, std::function<void()> onAllow, QWidget* parent = nullptr);
    void setGranted(bool granted);
    [[nodiscard]] bool granted() const { return granted_; }

private:
    Texts missing_;
    Texts grantedTexts_;
    QLabel* title_;
    std::array<WrappedText*, 2> subtitles_{};  // while missing, once granted
    QLabel* mark_;
    GrayButton* allow_;
    bool granted_ = false;
    bool shownOnce_ = false;
};

class PermissionsStep : public QWidget {
public:
    explicit PermissionsStep(OnboardingState& state, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void leave();

    OnboardingState& state_;
    QWidget* skip_;
    std::vector<platform::Subscription> watches_;
};

}  // namespace rilo
