// The palette's values, exact sRGB components.
#include "RiloApp/main/Palette.h"

#include "RiloApp/StandardColor.h"

namespace rilo {

namespace {

QColor rgb(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
}

}  // namespace

const QColor& Palette::bg() {
    static const QColor color = rgb(0.078, 0.078, 0.086);
    return color;
}
const QColor& Palette::sidebar() {
    static const QColor color = rgb(0.067, 0.067, 0.075);
    return color;
}
const QColor& Palette::card() {
    static const QColor color = rgb(0.118, 0.118, 0.13);
    return color;
}
const QColor& Palette::border() {
    static const QColor color = rgb(0.2, 0.2, 0.22);
    return color;
}
const QColor& Palette::textPri() {
    static const QColor color = rgb(0.93, 0.93, 0.94);
    return color;
}
const QColor& Palette::textSec() {
    static const QColor color = rgb(0.6, 0.6, 0.64);
    return color;
}
const QColor& Palette::textTer() {
    static const QColor color = rgb(0.42, 0.42, 0.46);
    return color;
}
const QColor& Palette::accent() {
    static const QColor color = rgb(0.35, 0.68, 0.5);
    return color;
}
const QColor& Palette::flame() {
    static const QColor color = standardColor(StandardColor::orange);
    return color;
}
const QColor& Palette::tabActive() {
    static const QColor color = rgb(0.92, 0.92, 0.94);
    return color;
}
const QColor& Palette::tabActiveText() {
    static const QColor color = rgb(0.078, 0.078, 0.086);
    return color;
}

}  // namespace rilo
