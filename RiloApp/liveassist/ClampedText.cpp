// Line breaking of the clamped text: a prefix of the text is laid out, and
// grown only when it ran out before the lines were filled.
#include "RiloApp/liveassist/ClampedText.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>

namespace rilo {

namespace {

// Far more characters than one line of these narrow views can hold.
constexpr qsizetype charactersPerLineBound = 400;

// The lines of `text` at `width`, at most `limit` of them (0: all). `cut` is
// set when text remains beyond the last line.
QStringList breakLines(const QString& text, const QFont& font, qreal width, int limit, bool& cut) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    cut = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (limit > 0 && lines.size() == limit) {
            cut = true;
            break;
        }
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// Line feeds and other paragraph breaks end a line within one layout.
QString withLineSeparators(QString text) {
    text.replace(QLatin1Char('\r'), QString());
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    return text;
}

QString withoutLineSeparators(QString line) {
    while (line.endsWith(QChar::LineSeparator)) line.chop(1);
    return line;
}

}  // namespace

ClampedText::ClampedText(QString text, const QFont& font, QColor color, int maximumLines, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(color), maximumLines_(maximumLines) {
    setFont(font);
    setAccessibleName(text_.left(1000));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_.left(1000));
    changed();
}

void ClampedText::setMaximumLines(int lines) {
    if (lines == maximumLines_) return;
    maximumLines_ = lines;
    changed();
}

void ClampedText::changed() {
    cache_.clear();
    updateGeometry();
    setMinimumHeight(heightForWidth(width()));
    update();
}

const QStringList& ClampedText::linesFor(int width) const {
    if (auto cached = cache_.find(width); cached != cache_.end()) return cached->second;
    const qreal lineWidth = std::max(1, width);
    QStringList lines;
    bool cut = false;
    if (maximumLines_ <= 0) {
        lines = breakLines(withLineSeparators(text_), font(), lineWidth, 0, cut);
    } else {
        for (qsizetype prefix = maximumLines_ * charactersPerLineBound;; prefix *= 4) {
            const bool whole = prefix >= text_.size();
            // A cut never splits a surrogate pair.
            qsizetype end = whole ? text_.size() : prefix;
            if (!whole && text_.at(end - 1).isHighSurrogate()) --end;
            lines = breakLines(withLineSeparators(text_.left(end)), font(), lineWidth, maximumLines_ + 1, cut);
            if (whole || lines.size() > maximumLines_) break;
        }
        if (lines.size() > maximumLines_) {
            lines = lines.mid(0, maximumLines_);
            cut = true;
        }
        if (cut && !lines.isEmpty()) {
            const QFontMetricsF metrics(font());
            QString last = withoutLineSeparators(lines.last());
            // Wide enough that the ellipsis always shows, however the line ended.
            lines.last() =
                metrics.elidedText(last + QString(QChar(0x2026)) + QStringLiteral("      "), Qt::ElideRight, lineWidth);
        }
    }
    for (QString& line : lines) line = withoutLineSeparators(line);
    if (lines.isEmpty()) lines << QString();
    constexpr std::size_t widthsKept = 4;
    if (cache_.size() >= widthsKept) cache_.erase(cache_.begin());
    return cache_.emplace(width, std::move(lines)).first->second;
}

QStringList ClampedText::visibleLines() const {
    return linesFor(width());
}

int ClampedText::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    return qCeil(linesFor(width).size() * metrics.lineSpacing());
}

QSize ClampedText::sizeHint() const {
    const int width = std::max(this->width(), 100);
    return {width, heightForWidth(width)};
}

QSize ClampedText::minimumSizeHint() const {
    return {0, qCeil(QFontMetricsF(font()).lineSpacing())};
}

void ClampedText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int height = heightForWidth(width());
    if (minimumHeight() != height) setMinimumHeight(height);
}

void ClampedText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const qreal lineHeight = metrics.lineSpacing();
    const QStringList& lines = linesFor(width());
    // Only the lines in the exposed band are drawn: an expanded long text
    // scrolls through a small window.
    const int first = std::max(0, static_cast<int>(event->rect().top() / lineHeight));
    const int last = std::min<int>(lines.size() - 1, static_cast<int>(event->rect().bottom() / lineHeight));
    for (int i = first; i <= last; ++i) painter.drawText(QPointF(0, i * lineHeight + metrics.ascent()), lines[i]);
}

}  // namespace rilo
