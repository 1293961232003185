// The building blocks the main window's pages share: system fonts by size
// and weight, labels that show their text as plain text (data never becomes
// markup), symbol images, rounded cards and hairlines, a wrapping text with
// a line limit, and the hop from any thread to a widget's own.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

#include "RiloApp/WidgetThread.h"

class QScrollBar;

namespace rilo {

[[nodiscard]] QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);
[[nodiscard]] QFont monospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);
[[nodiscard]] QFont serifFont(int pixelSize, QFont::Weight weight = QFont::Normal);

[[nodiscard]] QString qText(const std::string& text);

// A one-line label showing `text` as plain text.
[[nodiscard]] QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color);
void setLabelColor(QLabel* label, const QColor& color);
// A label holding the symbol `name` at `size` in `color`.
[[nodiscard]] QLabel* symbolLabel(const QString& name, int size, const QColor& color);

// A widget drawn as a rounded rectangle with a fill and an outline behind its
// children; either may be transparent.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(qreal radius, QColor fill, QColor stroke, qreal lineWidth, QWidget* parent = nullptr);
    void setFill(QColor fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    QColor fill_;
    QColor stroke_;
    qreal lineWidth_;
};

// A flat line of `thickness` in `color`, horizontal unless `vertical`.
[[nodiscard]] QWidget* hairline(const QColor& color, qreal thickness, bool vertical = false);

// Plain text wrapped to the widget's width with extra space between lines;
// with a line limit, the last line shown ends in an ellipsis when text is cut.
class WrappedText : public QWidget {
public:
    WrappedText(const QString& text, const QFont& font, const QColor& color, qreal extraLineSpacing,
                QWidget* parent = nullptr);
    void setMaximumLines(int lines);  // 0: no limit
    [[nodiscard]] const QString& text() const { return text_; }
    // The lines shown at the current width, as drawn.
    [[nodiscard]] QStringList visibleLines() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Holds the widget at the height its lines take at its width, since not
    // every enclosing layout asks for the height at a width.
    void fitHeight();

    struct Layout {
        QStringList lines;
        qreal height = 0;
    };
    [[nodiscard]] Layout layoutFor(int width) const;

    QString text_;
    QColor color_;
    qreal extraLineSpacing_;
    int maximumLines_ = 0;
};

// A thin dark scroll bar, whatever the desktop's style draws by default.
void styleScrollBar(QScrollBar* bar);

}  // namespace rilo
