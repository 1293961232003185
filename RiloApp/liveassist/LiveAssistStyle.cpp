// Colours, labels, boxes and buttons of the suggestion views.
#include "RiloApp/liveassist/LiveAssistStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>

#include "RiloApp/StandardColor.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo::liveassist_style {

QColor askCardAccent(CardAccent accent) {
    switch (accent) {
        case CardAccent::answer: return QColor::fromRgbF(0.3f, 0.5f, 1.0f);
        case CardAccent::competitor: return standardColor(StandardColor::orange);
        case CardAccent::objection: return standardColor(StandardColor::red);
        case CardAccent::other: return standardColor(StandardColor::purple);
    }
    return standardColor(StandardColor::purple);
}

QColor overlayCardAccent(CardAccent accent) {
    if (accent == CardAccent::answer) return standardColor(StandardColor::blue);
    return askCardAccent(accent);
}

QColor secondary(double opacity) {
    return overlay_style::white(0.55 * opacity);
}

void styleScrollBar(QScrollBar* bar) {
    bar->setStyleSheet(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}

void fadeIn(QWidget* widget) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(250);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QPropertyAnimation::finished, widget,
                     [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start();
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QWidget* centredParagraph(const QString& text, const QFont& font, const QColor& color, int maximumWidth) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = textLabel(text, font, color);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setMaximumWidth(maximumWidth);
    layout->addStretch(1);
    layout->addWidget(label, 100);
    layout->addStretch(1);
    return row;
}

QLabel* symbol(const QString& name, int size, const QColor& color) {
    auto* label = new QLabel;
    label->setFixedSize(size, size);
    setSymbol(label, name, size, color);
    return label;
}

void setSymbol(QLabel* label, const QString& name, int size, const QColor& color) {
    label->setPixmap(symbolImage(name, size, color, label->devicePixelRatioF()));
}

RoundedBox::RoundedBox(qreal radius, QColor fill, QColor stroke, qreal lineWidth, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), stroke_(stroke), lineWidth_(lineWidth) {}

void RoundedBox::setFill(const QColor& fill) {
    if (fill == fill_) return;
    fill_ = fill;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = lineWidth_ / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, radius_, radius_);
    painter.fillPath(path, fill_);
    if (lineWidth_ > 0 && stroke_.alpha() > 0) {
        painter.setPen(QPen(stroke_, lineWidth_));
        painter.drawPath(path);
    }
}

PlainButton::PlainButton(const QString& title, const QString& symbolName, const QFont& font, const QColor& color,
                         std::function<void()> action, QWidget* parent)
    : QWidget(parent), action_(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    if (!symbolName.isEmpty()) row->addWidget(symbol(symbolName, font.pixelSize(), color), 0, Qt::AlignVCenter);
    title_ = textLabel(title, font, color);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PlainButton::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
}

QString PlainButton::title() const {
    return title_->text();
}

void PlainButton::click() {
    // The action may release this button; nothing of it is touched afterwards.
    if (auto action = action_) action();
}

void PlainButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
}

}  // namespace rilo::liveassist_style
