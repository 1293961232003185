// The dictation-mode step: the user practises push-to-talk on the dictation
// key (or the record button) and sees the words land in a mock e-mail. Also
// the pieces the ask-mode step reuses: the step header, the record button,
// the recording dot and the status line.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "RiloApp/onboarding/DictationStatus.h"
#include "platform/foundation/Published.h"

namespace rilo {

class OnboardingState;
class OnboardingDictationManager;
class ActivityIndicator;
class GrayButton;
class ShownMotion;

// Starts a practice recording, or stops the one running. Disabled (and drawn
// at 40 %) until the recogniser is ready, except that a running recording
// can always be stopped. While recording its halo pulses, when on screen.
class RecordButton : public QAbstractButton {
public:
    explicit RecordButton(OnboardingDictationManager& dictation, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(const DictationStatus& status);

    OnboardingDictationManager& dictation_;
    bool recording_ = false;
    qreal pulse_ = 0;  // 0 at rest, 1 fully swollen
    QVariantAnimation pulseAnimation_;
    ShownMotion* pulsing_;
    platform::Subscription watch_;
};

// A red dot in a halo that pulses while on screen, shown while a recording runs.
class RecordingIndicator : public QWidget {
public:
    explicit RecordingIndicator(float level, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal pulse_ = 0;
    QVariantAnimation pulseAnimation_;
    ShownMotion* pulsing_;
};

namespace onboarding {

// "[T] Dictation Mode": the header of both practice steps.
[[nodiscard]] QWidget* stepHeader(const QString& title);

// One line of status: nothing, or a small glyph (spinner, green dot, check
// mark, warning) with a text.
class StatusLine : public QWidget {
public:
    enum class Glyph { spinner, greenDot, checkmark, warning };
    StatusLine();
    void clear();
    void set(Glyph glyph, const QString& text, int pixelSize, qreal opacity, int gap, int maximumLines = 1);
    [[nodiscard]] QString text() const;

private:
    QWidget* glyph_ = nullptr;
    QLabel* text_;
};

// The two practice steps' row: "Continue" (faded in when it appears) and "Skip".
class LeaveRow : public QWidget {
public:
    explicit LeaveRow(std::function<void()> leave);
    void setContinueShown(bool shown);

private:
    GrayButton* continue_;
};

// One numbered instruction of a practice step: its bold verb, the key cap
// (none for a spoken part) and the rest of the line.
struct PracticeInstruction {
    QString verb;
    std::optional<QString> key;
    QString rest;
};

// The left column both practice steps share: header, subtitle, the three
// instructions, the record button, the status line and the leave row.
struct PracticeColumn {
    QWidget* widget;
    StatusLine* status;
    LeaveRow* leave;
};
[[nodiscard]] PracticeColumn practiceColumn(const QString& title, const QString& subtitle,
                                            const std::array<PracticeInstruction, 3>& instructions,
                                            OnboardingDictationManager& dictation, std::function<void()> leave);

}  // namespace onboarding

class LiveEmailMockup : public QWidget {
public:
    static const QString& defaultSampleText();
    LiveEmailMockup(OnboardingDictationManager& dictation, QString sampleText, QWidget* parent = nullptr);

private:
    void refresh();

    OnboardingDictationManager& dictation_;
    QWidget* body_;
    std::vector<platform::Subscription> watches_;
};

class DictationModeStep : public QWidget {
public:
    DictationModeStep(OnboardingState& state, OnboardingDictationManager& dictation, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    OnboardingState& state_;
    OnboardingDictationManager& dictation_;
    onboarding::StatusLine* status_;
    onboarding::LeaveRow* leave_;
    bool shownBefore_ = false;
    std::vector<platform::Subscription> watches_;
};

}  // namespace rilo
