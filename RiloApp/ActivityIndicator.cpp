// The turning ring of spokes.
#include "RiloApp/ActivityIndicator.h"

#include <QPainter>
#include <QPointer>

#include "RiloApp/ShownMotion.h"

namespace rilo {

ActivityIndicator::ActivityIndicator(int size, QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(size, size);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
    auto* turning = new ShownMotion(*this, [timer = QPointer<QTimer>(&timer_)](bool turn) {
        if (timer) turn ? timer->start() : timer->stop();
    });
    turning->setWanted(true);
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = width() / 2.0;
    for (int i = 0; i < spokes; ++i) {
        const int age = (step_ - i + spokes) % spokes;
        QColor color = color_;
        color.setAlphaF(static_cast<float>(1.0 - age * 0.85 / spokes));
        painter.setPen(QPen(color, radius * 0.22, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 360.0 / spokes);
        painter.drawLine(QPointF(0, -radius * 0.5), QPointF(0, -radius * 0.88));
        painter.restore();
    }
}

}  // namespace rilo
