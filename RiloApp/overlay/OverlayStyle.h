// The look the floating overlays share: the platform's standard colours in
// the dark scheme, the ultra-thin dark material (a translucent fill where the
// desktop offers no blur), fonts in logical pixels, and the rounded window
// shape that keeps corners from showing where no compositor runs.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>

class QWidget;

namespace rilo::overlay_style {

enum class StandardColor { red, orange, purple, green };

[[nodiscard]] QColor standardColor(StandardColor color);
// `color` at `opacity` (0 to 1) of its own alpha.
[[nodiscard]] QColor withOpacity(QColor color, double opacity);
[[nodiscard]] QColor white(double opacity);

[[nodiscard]] QColor ultraThinMaterial();

// The overlays' sans-serif at `pixelSize` in `weight`: Nimbus Sans where it
// is installed, else the application's font.
[[nodiscard]] QFont systemFont(int pixelSize, QFont::Weight weight);

// Shapes the top-level `window` to a rounded rectangle, so that no corner
// shows where no compositor draws its transparency. Platforms without window
// shapes (offscreen) are left alone.
void shapeWindow(QWidget& window, const QRectF& rect, qreal radius);

// Starts a translucent overlay's paint: antialiased, with `rect` cleared to
// full transparency (replacing, not blending over, the previous frame), then
// back to normal blending for what is drawn on top.
void clearForTranslucentPaint(QPainter& painter, const QRect& rect);

}  // namespace rilo::overlay_style
