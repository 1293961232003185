// The onboarding window's frame: bar, current step and the dark palette.
#include "RiloApp/onboarding/OnboardingView.h"

#include <QVBoxLayout>

#include "RiloApp/onboarding/AskModeStep.h"
#include "RiloApp/onboarding/DictationModeStep.h"
#include "RiloApp/onboarding/OnboardingControls.h"
#include "RiloApp/onboarding/OnboardingStyle.h"
#include "RiloApp/onboarding/PermissionsStep.h"
#include "RiloApp/onboarding/SetupStep.h"
#include "RiloApp/onboarding/WelcomeStep.h"

namespace rilo {

namespace {

// The window draws its own dark scheme; the controls that take the palette
// (the language picker, scroll bars) follow it.
QPalette darkPalette() {
    using onboarding::white;
    QPalette palette;
    const QColor window = onboarding::windowColor();
    const QColor card = onboarding::cardColor();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, card);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, card);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor::fromRgbF(0.26f, 0.26f, 0.28f));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, card);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, white(0.35));
    palette.setColor(QPalette::Light, white(0.2));
    palette.setColor(QPalette::Midlight, white(0.12));
    palette.setColor(QPalette::Mid, white(0.08));
    palette.setColor(QPalette::Dark, Qt::black);
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, white(0.35));
    palette.setColor(QPalette::Disabled, QPalette::Text, white(0.35));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, white(0.35));
    return palette;
}

int progressIndex(OnboardingStep step) {
    return rawValue(step) - rawValue(OnboardingStep::setup);
}

}  // namespace

OnboardingView::OnboardingView(std::unique_ptr<OnboardingState> state, platform::Scheduler& scheduler,
                               std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), scheduler_(scheduler), onComplete_(std::move(onComplete)) {
    setFixedSize(width, height);
    setPalette(darkPalette());
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    barArea_ = new QWidget;
    auto* barLayout = new QVBoxLayout(barArea_);
    barLayout->setContentsMargins(80, 16, 80, 0);
    bar_ = new OnboardingProgressBar({"Setup", "Permissions", "Dictation mode", "Ask mode"}, 0);
    barLayout->addWidget(bar_);
    column->addWidget(barArea_);
    stepWatch_ = state_->currentStep.subscribe([this](OnboardingStep step) { showStep(step); });
}

OnboardingView::~OnboardingView() {
    stepWatch_.cancel();
    // The steps call into the state as they go; they go before it does.
    for (const QPointer<QWidget>& retired : retired_) delete retired.data();
    delete step_;
    step_ = nullptr;
}

OnboardingProgressBar* OnboardingView::progressBar() const {
    return barArea_->isHidden() ? nullptr : bar_;
}

void OnboardingView::showStep(OnboardingStep step) {
    if (shownStep_ == step) return;
    const bool first = !shownStep_;
    shownStep_ = step;
    if (step_) {
        // Hidden now, so that its watches and poll stop before the next step
        // starts its own; deleted later, since its button may still be in its click.
        step_->hide();
        static_cast<QVBoxLayout*>(layout())->removeWidget(step_);
        step_->deleteLater();
        retired_.emplace_back(step_);
    }
    barArea_->setVisible(step != OnboardingStep::welcome);
    bar_->setCurrentIndex(progressIndex(step));
    step_ = makeStep(step);
    static_cast<QVBoxLayout*>(layout())->addWidget(step_, 1);
    // At once rather than on the layout's next pass, so that the step starts its work now.
    step_->show();
    if (!first) onboarding::fadeIn(step_, 300);
}

QWidget* OnboardingView::makeStep(OnboardingStep step) {
    switch (step) {
        case OnboardingStep::welcome: return new WelcomeStep(*state_);
        case OnboardingStep::setup: return new SetupStep(*state_, SetupStep::defaultLanguages());
        case OnboardingStep::permissions: return new PermissionsStep(*state_);
        case OnboardingStep::dictationMode: return new DictationModeStep(*state_, state_->dictationManager());
        case OnboardingStep::askMode: return new AskModeStep(*state_, state_->dictationManager(), scheduler_);
        case OnboardingStep::done: break;
    }
    return new DoneStep(onComplete_);
}

}  // namespace rilo
