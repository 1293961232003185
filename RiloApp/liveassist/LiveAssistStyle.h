// The looks the suggestion views share: the accent colour of each kind of
// card in the meeting panel's tab and in the overlay, the dark scheme's
// secondary text colour, plain-text labels and symbols, and rounded boxes.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <functional>

class QScrollBar;

#include "RiloApp/liveassist/SuggestionCardModel.h"

namespace rilo::liveassist_style {

// The assistant tab draws answers in its own blue; the overlay in the standard one.
[[nodiscard]] QColor askCardAccent(CardAccent accent);
[[nodiscard]] QColor overlayCardAccent(CardAccent accent);

// The dark scheme's secondary label colour.
[[nodiscard]] QColor secondary(double opacity = 1.0);

// A thin, faint scroll bar for the dark overlays, whatever the desktop's style.
void styleScrollBar(QScrollBar* bar);

// Fades `widget` in from transparent; the effect goes once it is opaque.
void fadeIn(QWidget* widget);

// A one-line label showing `text` as plain text.
[[nodiscard]] QLabel* textLabel(const QString& text, const QFont& font, const QColor& color);
void setTextColor(QLabel* label, const QColor& color);
// `text` wrapped on as many centred lines as it needs, at most `maximumWidth`
// wide and centred across the column it is put in. A vertical layout gives a
// centre-aligned item the height the text takes at the column's full width,
// which cuts a narrower paragraph's lower lines off; a row with stretches
// beside the label asks for its height at the width it really gets.
[[nodiscard]] QWidget* centredParagraph(const QString& text, const QFont& font, const QColor& color, int maximumWidth);

// A label holding the symbol `name` at `size` in `color`.
[[nodiscard]] QLabel* symbol(const QString& name, int size, const QColor& color);
void setSymbol(QLabel* label, const QString& name, int size, const QColor& color);

// A rounded rectangle with a fill and an outline drawn inside its edge,
// behind its children; either may be transparent.
class RoundedBox final : public QWidget {
public:
    RoundedBox(qreal radius, QColor fill, QColor stroke = Qt::transparent, qreal lineWidth = 0,
               QWidget* parent = nullptr);
    void setFill(const QColor& fill);
    [[nodiscard]] const QColor& fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    QColor fill_;
    QColor stroke_;
    qreal lineWidth_;
};

// A plain text button without chrome, optionally led by a symbol.
class PlainButton final : public QWidget {
public:
    PlainButton(const QString& title, const QString& symbolName, const QFont& font, const QColor& color,
                std::function<void()> action, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    [[nodiscard]] QString title() const;
    void click();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* title_;
    std::function<void()> action_;
};

}  // namespace rilo::liveassist_style
