// Colours, cards, plain buttons and fades of the onboarding window.
#include "RiloApp/onboarding/OnboardingStyle.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegularExpression>

#include "RiloApp/main/PageStyle.h"
#include "platform/desktop/KeyCodes.h"

namespace rilo::onboarding {

QColor windowColor() {
    return QColor::fromRgbF(0.078f, 0.078f, 0.086f);
}

QColor cardColor() {
    return QColor::fromRgbF(0.118f, 0.118f, 0.13f);
}

QColor white(qreal opacity) {
    QColor color(Qt::white);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QString keyText(const QString& text) {
    static const QString dictationKey = QString::fromStdString(platform::keyLabel(platform::keycode::function));
    QString result = text;
    result.replace("⌃⌥", "Ctrl+Alt+");
    result.replace("⌃", "Ctrl+");
    result.replace("⌥", "Alt+");
    // Only the word "fn", not the letters inside other words.
    static const QRegularExpression fn(QStringLiteral("\\bfn\\b"));
    result.replace(fn, dictationKey);
    return result;
}

Card::Card(qreal radius, int shadowRadius, int shadowOffset, QWidget* parent)
    : QWidget(parent), radius_(radius), shadowRadius_(shadowRadius), shadowOffset_(shadowOffset) {}

void Card::setOutline(QColor color, qreal width) {
    outline_ = color;
    outlineWidth_ = width;
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int margin = shadowMargin();
    const QRectF shape = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    // A soft shadow: rings of falling opacity around the shape, moved down by the offset.
    for (int ring = shadowRadius_; ring >= 1; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(shape.adjusted(-ring, -ring, ring, ring).translated(0, shadowOffset_), radius_ + ring,
                              radius_ + ring);
        QColor black(Qt::black);
        black.setAlphaF(static_cast<float>(0.3 / shadowRadius_ * (1.0 - static_cast<qreal>(ring - 1) / shadowRadius_)));
        painter.fillPath(shadow, black);
    }
    QPainterPath path;
    path.addRoundedRect(shape, radius_, radius_);
    painter.fillPath(path, cardColor());
    if (outline_.alpha() > 0 && outlineWidth_ > 0) {
        const qreal inset = outlineWidth_ / 2;
        QPainterPath stroke;
        stroke.addRoundedRect(shape.adjusted(inset, inset, -inset, -inset), radius_, radius_);
        painter.strokePath(stroke, QPen(outline_, outlineWidth_));
    }
}

PlainTextButton::PlainTextButton(const QString& label, int pixelSize, QColor color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(label);
    setFont(systemFont(pixelSize));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PlainTextButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 8};
}

void PlainTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void fadeIn(QWidget* widget, int milliseconds) {
    // Not quite transparent at first: a fully transparent widget is not drawn
    // at all, which would hold its first paint back to the fade's first frame.
    constexpr qreal firstOpacity = 0.02;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(firstOpacity);
    widget->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", widget);
    fade->setDuration(milliseconds);
    fade->setStartValue(firstOpacity);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(fade, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QLabel* text(const QString& content, int pixelSize, QFont::Weight weight, QColor color) {
    return plainLabel(content, systemFont(pixelSize, weight), color);
}

}  // namespace rilo::onboarding
