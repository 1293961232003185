// The colour table and the window shape of the overlays.
#include "RiloApp/overlay/OverlayStyle.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QWidget>

namespace rilo::overlay_style {

QColor standardColor(StandardColor color) {
    switch (color) {
        case StandardColor::red: return QColor(255, 69, 58);
        case StandardColor::orange: return QColor(255, 159, 10);
        case StandardColor::purple: return QColor(191, 90, 242);
        case StandardColor::green: return QColor(48, 209, 88);
    }
    return Qt::transparent;
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor white(double opacity) {
    return withOpacity(Qt::white, opacity);
}

QColor ultraThinMaterial() {
    return QColor(40, 40, 44, 150);
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // The overlays' fixed sizes were drawn for a compact sans-serif; common
    // desktop fonts run a fifth wider and would cut their texts short.
    font.setFamilies({QStringLiteral("Nimbus Sans"), font.family()});
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void shapeWindow(QWidget& window, const QRectF& rect, qreal radius) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    window.setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void clearForTranslucentPaint(QPainter& painter, const QRect& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

}  // namespace rilo::overlay_style
