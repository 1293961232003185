// Layout, painting and pointer handling of the meeting banner's card.
#include "RiloApp/overlay/MeetingBannerView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace overlay_style;

constexpr qreal horizontalInset = 14;
constexpr qreal spacing = 12;
constexpr qreal iconSize = 32;
constexpr qreal minimumGap = 8;
constexpr qreal dismissSize = 10;

QFont titleFont() {
    return systemFont(13, QFont::DemiBold);
}
QFont subtitleFont() {
    return systemFont(11, QFont::Normal);
}
QFont recordFont() {
    return systemFont(12, QFont::Bold);
}

const QColor recordGreen = QColor::fromRgbF(0.1f, 0.55f, 0.3f);
const QColor recordGreenHovered = QColor::fromRgbF(0.1f, 0.65f, 0.35f);

}  // namespace

MeetingBannerView::MeetingBannerView(MeetingBannerContent content, std::function<void()> onRecord,
                                     std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), onRecord_(std::move(onRecord)), onDismiss_(std::move(onDismiss)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFixedSize(width, height);
}

QRectF MeetingBannerView::dismissButtonRect() const {
    return QRectF(width - horizontalInset - dismissSize, (height - dismissSize) / 2.0, dismissSize, dismissSize);
}

QRectF MeetingBannerView::recordButtonRect() const {
    const QFontMetricsF metrics(recordFont());
    const qreal buttonWidth = 16 + std::ceil(metrics.horizontalAdvance("Add Wrenly")) + 16;
    const qreal buttonHeight = 7 + metrics.height() + 7;
    return QRectF(dismissButtonRect().left() - spacing - buttonWidth, (height - buttonHeight) / 2, buttonWidth,
                  buttonHeight);
}

void MeetingBannerView::setHovering(bool record, bool dismiss) {
    if (record == isHoveringRecord_ && dismiss == isHoveringDismiss_) return;
    isHoveringRecord_ = record;
    isHoveringDismiss_ = dismiss;
    update();
}

void MeetingBannerView::mouseMoveEvent(QMouseEvent* event) {
    setHovering(recordButtonRect().contains(event->position()), dismissButtonRect().contains(event->position()));
}

void MeetingBannerView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false, false);
}

void MeetingBannerView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The action may release this view; nothing of it is touched afterwards.
    if (recordButtonRect().contains(event->position())) {
        if (auto action = onRecord_) action();
    } else if (dismissButtonRect().contains(event->position())) {
        if (auto action = onDismiss_) action();
    }
}

void MeetingBannerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    clearForTranslucentPaint(painter, rect());

    const QRectF card(0, 0, width, height);
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(shape, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    painter.fillPath(shape, ultraThinMaterial());

    // Icon.
    const QRectF icon(horizontalInset, (height - iconSize) / 2, iconSize, iconSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.15));
    painter.drawEllipse(icon);
    painter.drawPixmap(QPointF(icon.center().x() - 6, icon.center().y() - 6),
                       symbolImage("waveform", 12, Qt::white, devicePixelRatioF()));

    // Text column: the title (or the heading) over the time (or the app).
    const QRectF record = recordButtonRect();
    const qreal textLeft = icon.right() + spacing;
    const qreal textWidth = std::max<qreal>(0, record.left() - spacing - minimumGap - spacing - textLeft);
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF subtitleMetrics(subtitleFont());
    const qreal columnHeight = titleMetrics.height() + 2 + subtitleMetrics.height();
    const qreal top = (height - columnHeight) / 2;
    const QString title =
        content_.eventTitle ? QString::fromStdString(*content_.eventTitle) : QStringLiteral("Meeting Detected");
    painter.setFont(titleFont());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
    const bool timed = content_.eventTime.has_value();
    const QString subtitle = QString::fromStdString(timed ? *content_.eventTime : content_.appName);
    painter.setFont(subtitleFont());
    painter.setPen(timed ? standardColor(StandardColor::green) : white(0.5));
    painter.drawText(QRectF(textLeft, top + titleMetrics.height() + 2, textWidth, subtitleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));

    // "Add Wrenly".
    painter.setPen(Qt::NoPen);
    painter.setBrush(isHoveringRecord_ ? recordGreenHovered : recordGreen);
    painter.drawRoundedRect(record, 20, 20);
    painter.setFont(recordFont());
    painter.setPen(Qt::white);
    painter.drawText(record, Qt::AlignCenter | Qt::TextSingleLine, "Add Wrenly");

    // The dismiss cross.
    const QRectF dismiss = dismissButtonRect();
    painter.drawPixmap(dismiss.topLeft(), symbolImage("xmark", static_cast<int>(dismissSize),
                                                      white(isHoveringDismiss_ ? 0.8 : 0.35), devicePixelRatioF()));

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(0.08), 0.5));
    painter.drawPath(shape);
}

}  // namespace rilo
