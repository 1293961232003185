// Fonts, plain labels, cards, hairlines and wrapped text of the main window.
#include "RiloApp/main/PageStyle.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QThread>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/Palette.h"

namespace rilo {

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(int pixelSize, QFont::Weight weight) {
    QFont font("monospace");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont serifFont(int pixelSize, QFont::Weight weight) {
    QFont font("serif");
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* symbolLabel(const QString& name, int size, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(symbolImage(name, size, color, qApp ? qApp->devicePixelRatio() : 1.0));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

RoundedPanel::RoundedPanel(qreal radius, QColor fill, QColor stroke, qreal lineWidth, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), stroke_(stroke), lineWidth_(lineWidth) {}

void RoundedPanel::setFill(QColor fill) {
    fill_ = fill;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = lineWidth_ / 2;
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(shape, radius_, radius_);
    if (fill_.alpha() > 0) painter.fillPath(path, fill_);
    if (stroke_.alpha() > 0 && lineWidth_ > 0) painter.strokePath(path, QPen(stroke_, lineWidth_));
}

namespace {

class Line final : public QWidget {
public:
    Line(QColor color, qreal thickness, bool vertical) : color_(color), thickness_(thickness) {
        const int extent = std::max(1, qCeil(thickness));
        if (vertical) {
            setFixedWidth(extent);
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        } else {
            setFixedHeight(extent);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = color_;
        // A line thinner than a pixel shows as a fainter pixel.
        if (thickness_ < 1) color.setAlphaF(color.alphaF() * static_cast<float>(thickness_));
        painter.fillRect(rect(), color);
    }

private:
    QColor color_;
    qreal thickness_;
};

}  // namespace

QWidget* hairline(const QColor& color, qreal thickness, bool vertical) {
    return new Line(color, thickness, vertical);
}

WrappedText::WrappedText(const QString& text, const QFont& font, const QColor& color, qreal extraLineSpacing,
                         QWidget* parent)
    : QWidget(parent), text_(text), color_(color), extraLineSpacing_(extraLineSpacing) {
    setFont(font);
    // The text is painted, so screen readers learn it only from the name.
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedText::setMaximumLines(int lines) {
    maximumLines_ = lines;
    fitHeight();
    update();
}

void WrappedText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

void WrappedText::fitHeight() {
    const int height = heightForWidth(width());
    if (minimumHeight() != height) setMinimumHeight(height);
}

WrappedText::Layout WrappedText::layoutFor(int width) const {
    Layout result;
    const QFontMetricsF metrics(font());
    const qreal lineWidth = std::max(1, width);
    QStringList all;
    for (const QString& paragraph : text_.split('\n')) {
        QTextLayout layout(paragraph, font());
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            all << paragraph.mid(line.textStart(), line.textLength());
            any = true;
        }
        layout.endLayout();
        if (!any) all << QString();
    }
    if (maximumLines_ > 0 && all.size() > maximumLines_) {
        // The last line shown carries on with the rest of the text, cut short.
        QStringList shown = all.mid(0, maximumLines_);
        QString rest = all.mid(maximumLines_ - 1).join(' ');
        shown.last() = metrics.elidedText(rest.simplified(), Qt::ElideRight, lineWidth);
        all = shown;
    }
    result.lines = all;
    const qreal lineHeight = metrics.height();
    result.height = all.size() * lineHeight + std::max<qsizetype>(0, all.size() - 1) * extraLineSpacing_;
    return result;
}

QStringList WrappedText::visibleLines() const {
    return layoutFor(width()).lines;
}

int WrappedText::heightForWidth(int width) const {
    return qCeil(layoutFor(width).height);
}

QSize WrappedText::sizeHint() const {
    const int width = 300;
    return {width, heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const {
    return {0, qCeil(QFontMetricsF(font()).height())};
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    qreal y = metrics.ascent();
    for (const QString& line : layoutFor(width()).lines) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.height() + extraLineSpacing_;
    }
}

void styleScrollBar(QScrollBar* bar) {
    bar->setStyleSheet(
        QString("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(Palette::border().lighter(150).name()));
}

}  // namespace rilo
