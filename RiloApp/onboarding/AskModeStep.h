// The ask-mode step: the user speaks a command and a note in the mock-up
// turns into a bullet list after a short pause. The transformation is
// canned: any non-empty command gives the same list, nothing is sent
// anywhere, and the command is only quoted in the caption.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class OnboardingState;
class OnboardingDictationManager;

namespace onboarding {
class StatusLine;
class LeaveRow;
}  // namespace onboarding

class AskModeMockup : public QWidget {
public:
    static constexpr platform::Seconds processingDelay{1.2};
    static const QString& originalText();
    static const QStringList& bulletItems();

    // `onTransformed` runs once, when the list first shows; the pause is the
    // mock-up's own and ends with it.
    AskModeMockup(OnboardingDictationManager& dictation, platform::Scheduler& scheduler,
                  std::function<void()> onTransformed, QWidget* parent = nullptr);
    [[nodiscard]] bool hasTransformed() const { return showTransformed_; }

private:
    void triggerTransformation();
    void refresh();

    OnboardingDictationManager& dictation_;
    platform::Scheduler& scheduler_;
    std::function<void()> onTransformed_;
    bool showTransformed_ = false;
    bool isProcessing_ = false;
    bool lastDictatedOnce_ = false;
    QWidget* body_;
    platform::Subscription processing_;
    std::vector<platform::Subscription> watches_;
};

class AskModeStep : public QWidget {
public:
    AskModeStep(OnboardingState& state, OnboardingDictationManager& dictation, platform::Scheduler& scheduler,
                QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    OnboardingState& state_;
    OnboardingDictationManager& dictation_;
    bool hasTransformed_ = false;
    bool shownBefore_ = false;
    onboarding::StatusLine* status_;
    onboarding::LeaveRow* leave_;
    std::vector<platform::Subscription> watches_;
};

}  // namespace rilo
