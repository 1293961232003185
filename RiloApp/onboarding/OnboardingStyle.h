// The look the onboarding window's steps share: it is dark whatever the
// desktop's appearance, with white texts at fixed opacities, cards of one
// fill under a soft black shadow, plain text buttons, and short fades for
// what appears. Key names in texts are this keyboard's: the dictation key's
// label for "fn", Ctrl and Alt for the Control and Option signs.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace rilo::onboarding {

[[nodiscard]] QColor windowColor();  // (0.078, 0.078, 0.086)
[[nodiscard]] QColor cardColor();    // (0.118, 0.118, 0.13)
[[nodiscard]] QColor white(qreal opacity = 1.0);

// `text` with "fn" named by the dictation key's label and ⌃⌥ spelt out.
[[nodiscard]] QString keyText(const QString& text);

// A rounded card filled with the card colour under a black shadow at 30 %,
// with an optional outline. The shadow is drawn in a margin of its own
// around the card's shape, which the card's layout keeps clear.
class Card : public QWidget {
public:
    Card(qreal radius, int shadowRadius, int shadowOffset, QWidget* parent = nullptr);
    void setOutline(QColor color, qreal width);
    // The margin the shadow takes on each side; layouts add their own inset to it.
    [[nodiscard]] int shadowMargin() const { return shadowRadius_ + shadowOffset_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    int shadowRadius_;
    int shadowOffset_;
    QColor outline_ = Qt::transparent;
    qreal outlineWidth_ = 0;
};

// A button without chrome showing only its text, for "Skip" and "Skip for now".
class PlainTextButton : public QAbstractButton {
public:
    PlainTextButton(const QString& text, int pixelSize, QColor color, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// Fades `widget` in over `milliseconds` with an ease-in-out curve; the
// effect is removed once the fade ends.
void fadeIn(QWidget* widget, int milliseconds);

// A label with `text` as plain text in the system font.
[[nodiscard]] QLabel* text(const QString& text, int pixelSize, QFont::Weight weight, QColor color);

}  // namespace rilo::onboarding
