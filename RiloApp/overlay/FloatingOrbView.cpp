// Layout, painting and pointer handling of the orb's capsule.
#include "RiloApp/overlay/FloatingOrbView.h"

#include <QConicalGradient>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace overlay_style;

constexpr qreal capsuleRadius = 20;
constexpr qreal horizontalInset = 14;
constexpr qreal spacing = 10;
constexpr qreal orbSize = 32;
constexpr qreal stopRadius = 12;

QColor accentColor(OrbMode mode) {
    switch (mode) {
        case OrbMode::idle: return Qt::transparent;
        case OrbMode::recording:
        case OrbMode::meetingRecording: return standardColor(StandardColor::red);
        case OrbMode::askListening: return standardColor(StandardColor::orange);
        case OrbMode::processing: return standardColor(StandardColor::purple);
        case OrbMode::done: return standardColor(StandardColor::green);
    }
    return Qt::transparent;
}

QString iconName(OrbMode mode) {
    switch (mode) {
        case OrbMode::idle: return {};
        case OrbMode::recording: return "mic.fill";
        case OrbMode::askListening: return "text.bubble.fill";
        case OrbMode::processing: return "sparkles";
        case OrbMode::done: return "checkmark";
        case OrbMode::meetingRecording: return "waveform";
    }
    return {};
}

QFont labelFont() {
    return systemFont(13, QFont::DemiBold);
}
QFont stopFont() {
    return systemFont(11, QFont::DemiBold);
}

// The "Stop" button's content: an 8 pt symbol, 4 pt, the text; inset 10 × 5.
QSizeF stopButtonSize() {
    const QFontMetricsF metrics(stopFont());
    return {10 + 8 + 4 + std::ceil(metrics.horizontalAdvance("Stop")) + 10,
            5 + std::max<qreal>(8, metrics.height()) + 5};
}

}  // namespace

FloatingOrbView::FloatingOrbView(FloatingViewModel& viewModel, std::function<void()> onStop,
                                 const platform::Clock& clock, QWidget* parent)
    : QWidget(parent), onStop_(std::move(onStop)), animation_(clock) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    frameTimer_.setInterval(frameIntervalMs);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] {
        update();
        updateFrameTimer();
    });
    bool initialMode = true;
    subscriptions_.push_back(viewModel.mode.subscribe([this, initialMode](const OrbMode& mode) mutable {
        if (std::exchange(initialMode, false)) {
            mode_ = mode;
            return;
        }
        if (mode != mode_) modeChanged(mode);
    }));
    subscriptions_.push_back(viewModel.label.subscribe([this](const std::string& label) {
        label_ = label;
        // The label is painted, so screen readers learn it only from the name.
        setAccessibleName(QString::fromStdString(label));
        updateShape();
        update();
    }));
}

FloatingOrbView::~FloatingOrbView() = default;

void FloatingOrbView::modeChanged(OrbMode mode) {
    mode_ = mode;
    animation_.start(mode);
    if (!showsStopButton()) isStopHovering_ = false;
    updateShape();
    updateFrameTimer();
    update();
}

bool FloatingOrbView::showsStopButton() const {
    return mode_ == OrbMode::meetingRecording && static_cast<bool>(onStop_);
}

FloatingOrbView::Layout FloatingOrbView::layout() const {
    const QString label = QString::fromStdString(label_);
    // Whole pixels, as the text is cut to whole pixels when drawn.
    const qreal labelWidth = label.isEmpty() ? 0 : std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(label));
    const QSizeF stop = showsStopButton() ? stopButtonSize() : QSizeF();
    qreal natural = horizontalInset + orbSize + horizontalInset;
    if (!label.isEmpty()) natural += spacing + labelWidth;
    if (showsStopButton()) natural += spacing + stop.width();

    Layout result;
    const qreal capsuleWidth = std::min<qreal>(natural, width());
    result.capsule = QRectF((width() - capsuleWidth) / 2, (height() - 48) / 2.0, capsuleWidth, 48);
    const qreal middle = result.capsule.center().y();
    qreal x = result.capsule.left() + horizontalInset;
    result.orb = QRectF(x, middle - orbSize / 2, orbSize, orbSize);
    x += orbSize;
    const qreal right = result.capsule.right() - horizontalInset;
    if (showsStopButton())
        result.stopButton = QRectF(right - stop.width(), middle - stop.height() / 2, stop.width(), stop.height());
    if (!label.isEmpty()) {
        const qreal end = showsStopButton() ? result.stopButton.left() - spacing : right;
        result.label = QRectF(x + spacing, result.capsule.top(), std::max<qreal>(0, end - x - spacing), 48);
    }
    return result;
}

QRectF FloatingOrbView::capsuleRect() const {
    return layout().capsule;
}

QRectF FloatingOrbView::stopButtonRect() const {
    return layout().stopButton;
}

void FloatingOrbView::updateShape() {
    if (isWindow()) shapeWindow(*this, layout().capsule, capsuleRadius);
}

void FloatingOrbView::updateFrameTimer() {
    const bool moving = isVisible() && animation_.isAnimating();
    if (moving && !frameTimer_.isActive()) frameTimer_.start();
    if (!moving && frameTimer_.isActive()) frameTimer_.stop();
}

void FloatingOrbView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!std::exchange(hasAppeared_, true)) animation_.start(mode_);
    updateShape();
    updateFrameTimer();
}

void FloatingOrbView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frameTimer_.stop();
    setStopHovering(false);
}

void FloatingOrbView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShape();
}

void FloatingOrbView::setStopHovering(bool hovering) {
    if (hovering == isStopHovering_) return;
    isStopHovering_ = hovering;
    update();
}

void FloatingOrbView::mouseMoveEvent(QMouseEvent* event) {
    setStopHovering(stopButtonRect().contains(event->position()));
}

void FloatingOrbView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setStopHovering(false);
}

void FloatingOrbView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && stopButtonRect().contains(event->position()) && onStop_) onStop_();
}

void FloatingOrbView::paintOrb(QPainter& painter, const QRectF& area, const OrbFrame& frame) const {
    const QColor accent = accentColor(mode_);
    const QPointF centre = area.center();
    painter.save();
    painter.setPen(Qt::NoPen);
    if (mode_ == OrbMode::processing) {
        painter.save();
        painter.translate(centre);
        painter.rotate(frame.rotation);
        // Clockwise from the right: the accent, fading to nothing.
        QConicalGradient ring(QPointF(0, 0), 0);
        ring.setColorAt(0.0, withOpacity(accent, 0.0));
        ring.setColorAt(0.5, withOpacity(accent, 0.3));
        ring.setColorAt(1.0, accent);
        painter.setPen(QPen(QBrush(ring), 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(0, 0), 15, 15);
        painter.restore();
    } else if (mode_ != OrbMode::idle) {
        const qreal radius = 15 * frame.pulseScale;
        painter.setBrush(withOpacity(accent, 0.15));
        painter.drawEllipse(centre, radius, radius);
    }
    // The middle disc's glow stands in for a soft shadow of 6 pt.
    QRadialGradient glow(centre, 11 + 6);
    glow.setColorAt(11.0 / 17.0, withOpacity(accent, 0.4));
    glow.setColorAt(1.0, withOpacity(accent, 0.0));
    painter.setBrush(glow);
    painter.drawEllipse(centre, 17, 17);
    QRadialGradient disc(centre, 10);
    disc.setColorAt(0.0, accent);
    disc.setColorAt(1.0, withOpacity(accent, 0.7));
    painter.setBrush(disc);
    painter.drawEllipse(centre, 11, 11);
    painter.restore();

    const QString icon = iconName(mode_);
    if (!icon.isEmpty()) {
        const QPixmap symbol = symbolImage(icon, 10, Qt::white, devicePixelRatioF());
        painter.drawPixmap(QPointF(centre.x() - 5, centre.y() - 5), symbol);
    }
}

void FloatingOrbView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    clearForTranslucentPaint(painter, rect());

    const Layout parts = layout();
    const OrbFrame frame = animation_.frame();
    painter.setOpacity(mode_ == OrbMode::done ? frame.opacity : 1.0);

    QPainterPath capsule;
    capsule.addRoundedRect(parts.capsule, capsuleRadius, capsuleRadius);
    painter.setClipPath(capsule);
    painter.fillPath(capsule, withOpacity(Qt::black, 0.5));
    painter.fillPath(capsule, ultraThinMaterial());

    paintOrb(painter, parts.orb, frame);

    if (!parts.label.isEmpty()) {
        painter.setFont(labelFont());
        painter.setPen(Qt::white);
        const QString text = painter.fontMetrics().elidedText(QString::fromStdString(label_), Qt::ElideRight,
                                                              static_cast<int>(std::ceil(parts.label.width())));
        painter.drawText(parts.label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }

    if (!parts.stopButton.isEmpty()) {
        const QRectF button = parts.stopButton;
        painter.setPen(Qt::NoPen);
        painter.setBrush(isStopHovering_ ? standardColor(StandardColor::red) : white(0.15));
        painter.drawRoundedRect(button, stopRadius, stopRadius);
        const QPixmap symbol = symbolImage("stop.fill", 8, Qt::white, devicePixelRatioF());
        painter.drawPixmap(QPointF(button.left() + 10, button.center().y() - 4), symbol);
        painter.setFont(stopFont());
        painter.setPen(Qt::white);
        painter.drawText(QRectF(button.left() + 10 + 8 + 4, button.top(), button.width() - 22 - 10, button.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, "Stop");
    }
}

}  // namespace rilo
