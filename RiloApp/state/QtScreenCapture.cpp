// The primary screen grabbed by Qt and encoded as JPEG in memory.
#include "RiloApp/state/QtScreenCapture.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

namespace rilo {

std::optional<std::vector<std::uint8_t>> QtScreenCapture::captureMainDisplayJPEG(double quality) {
    if (QGuiApplication::instance() == nullptr) return std::nullopt;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    // Window 0 is the whole screen; the geometry limits it to this monitor.
    const QRect area = screen->geometry();
    const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (picture.isNull()) return std::nullopt;
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    const int jpegQuality = std::clamp(static_cast<int>(quality * 100 + 0.5), 0, 100);
    if (!picture.toImage().save(&buffer, "JPEG", jpegQuality) || encoded.isEmpty()) return std::nullopt;
    return std::vector<std::uint8_t>(encoded.begin(), encoded.end());
}

}  // namespace rilo
