// Plain text wrapped to the widget's width, with an optional line limit that
// ends the last shown line in an ellipsis when text is cut. Suggestions come
// from the web service and may be huge: under a limit only the start of the
// text that can fill those lines is laid out, so a 100 KB answer costs no
// more than a short one until it is shown whole.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>

namespace rilo {

class ClampedText final : public QWidget {
public:
    ClampedText(QString text, const QFont& font, QColor color, int maximumLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setMaximumLines(int lines);  // 0: no limit
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] int maximumLines() const { return maximumLines_; }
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
    const QStringList& linesFor(int width) const;
    void changed();

    QString text_;
    QColor color_;
    int maximumLines_;
    // Layouts ask for the height at a few widths in turn; each is broken once.
    mutable std::map<int, QStringList> cache_;
};

}  // namespace rilo
