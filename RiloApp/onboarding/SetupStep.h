// The setup step: whether the user shares anonymised data, on two selectable
// cards, and the primary language from a fixed list. Both choices live in the
// onboarding state only; nothing else in the application reads them.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "platform/foundation/Published.h"

namespace rilo {

class OnboardingState;

// A whole card that is one button: title, explanation and a round check mark.
class ChoiceCard : public QAbstractButton {
public:
    ChoiceCard(const QString& title, const QString& subtitle, std::function<void()> action, QWidget* parent = nullptr);
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Shape;
    Shape* shape_;
    QLabel* mark_;
    bool selected_ = false;
};

class SetupStep : public QWidget {
public:
    static const QStringList& defaultLanguages();

    SetupStep(OnboardingState& state, QStringList languages, QWidget* parent = nullptr);

private:
    platform::Subscription sharingWatch_;
    platform::Subscription languageWatch_;
};

}  // namespace rilo
