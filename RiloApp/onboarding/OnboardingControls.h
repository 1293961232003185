// The small controls every onboarding step shares: the standard button
// (`GrayButton`), the numbered instruction row (`StepInstruction`) with its
// key label (`KeyCap`), the progress bar over the steps after the welcome
// (`OnboardingProgressBar`), and the last step (`DoneStep`).
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <functional>
#include <optional>

namespace rilo {

// The onboarding's button for every "Continue", "Allow" and "Finish": its
// whole padded label area is the button.
class GrayButton : public QAbstractButton {
public:
    GrayButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class KeyCap : public QWidget {
public:
    explicit KeyCap(const QString& label, QWidget* parent = nullptr);
    [[nodiscard]] QString label() const { return label_; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
};

// "1  Hold [fn] key or …": a blue number in a circle, the bold verb, the key
// when there is one, and the rest of the sentence.
class StepInstruction : public QWidget {
public:
    StepInstruction(int num, const QString& boldPart, std::optional<QString> key, const QString& rest,
                    QWidget* parent = nullptr);
};

class OnboardingProgressBar : public QWidget {
public:
    OnboardingProgressBar(QStringList labels, int currentIndex, QWidget* parent = nullptr);
    void setCurrentIndex(int index);
    [[nodiscard]] int currentIndex() const { return currentIndex_; }
    // Segments drawn as reached: those at or before the current index.
    [[nodiscard]] int completeSegments() const;

private:
    struct Segment {
        QLabel* label;
        QWidget* bar;
    };
    void restyle();

    QVector<Segment> segments_;
    int currentIndex_;
};

class DoneStep : public QWidget {
public:
    // "Finish" runs `onFinish` when there is one and does nothing otherwise.
    explicit DoneStep(std::function<void()> onFinish, QWidget* parent = nullptr);
};

}  // namespace rilo
