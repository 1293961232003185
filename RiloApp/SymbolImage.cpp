// Symbol names mapped to theme icons, with drawings for the rest.
#include "RiloApp/SymbolImage.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <map>

namespace rilo {

namespace {

using Drawing = std::function<void(QPainter&, qreal size)>;

// Cuts `path` out of what is already painted.
void cutOut(QPainter& painter, const QPainterPath& path) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(path, Qt::black);
    painter.restore();
}

void strokeCut(QPainter& painter, const QPainterPath& path, qreal width) {
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.strokePath(path, QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

void drawWaveformCircle(QPainter& painter, qreal s) {
    painter.drawEllipse(QRectF(0, 0, s, s));
    const qreal heights[] = {0.22, 0.42, 0.6, 0.42, 0.22};
    const qreal barWidth = s * 0.075;
    const qreal gap = s * 0.06;
    qreal x = s / 2 - (5 * barWidth + 4 * gap) / 2;
    QPainterPath bars;
    for (qreal h : heights) {
        const qreal height = h * s;
        bars.addRoundedRect(QRectF(x, s / 2 - height / 2, barWidth, height), barWidth / 2, barWidth / 2);
        x += barWidth + gap;
    }
    cutOut(painter, bars);
}

void drawCheckmarkCircle(QPainter& painter, qreal s) {
    painter.drawEllipse(QRectF(0, 0, s, s));
    QPainterPath check;
    check.moveTo(s * 0.29, s * 0.52);
    check.lineTo(s * 0.44, s * 0.67);
    check.lineTo(s * 0.72, s * 0.36);
    strokeCut(painter, check, s * 0.09);
}

void drawWarningTriangle(QPainter& painter, qreal s) {
    QPainterPath triangle;
    triangle.moveTo(s * 0.5, s * 0.06);
    triangle.lineTo(s * 0.97, s * 0.9);
    triangle.lineTo(s * 0.03, s * 0.9);
    triangle.closeSubpath();
    painter.save();
    painter.setPen(QPen(painter.brush().color(), s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(triangle);
    painter.restore();
    QPainterPath mark;
    mark.addRoundedRect(QRectF(s * 0.455, s * 0.33, s * 0.09, s * 0.32), s * 0.045, s * 0.045);
    mark.addEllipse(QPointF(s * 0.5, s * 0.76), s * 0.055, s * 0.055);
    cutOut(painter, mark);
}

void drawCompass(QPainter& painter, qreal s) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(painter.pen().color(), s * 0.09));
    painter.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    painter.restore();
    QPainterPath needle;
    needle.moveTo(s * 0.68, s * 0.32);
    needle.lineTo(s * 0.56, s * 0.56);
    needle.lineTo(s * 0.32, s * 0.68);
    needle.lineTo(s * 0.44, s * 0.44);
    needle.closeSubpath();
    painter.fillPath(needle, painter.brush());
}

void drawWaveform(QPainter& painter, qreal s) {
    const qreal heights[] = {0.3, 0.62, 0.95, 0.62, 0.3};
    const qreal barWidth = s * 0.12;
    const qreal gap = (s - 5 * barWidth) / 4;
    qreal x = 0;
    for (qreal h : heights) {
        const qreal height = h * s;
        painter.drawRoundedRect(QRectF(x, s / 2 - height / 2, barWidth, height), barWidth / 2, barWidth / 2);
        x += barWidth + gap;
    }
}

void drawFlame(QPainter& painter, qreal s) {
    QPainterPath flame;
    flame.moveTo(s * 0.5, s * 0.02);
    flame.cubicTo(s * 0.62, s * 0.25, s * 0.9, s * 0.42, s * 0.88, s * 0.66);
    flame.cubicTo(s * 0.86, s * 0.86, s * 0.7, s * 0.98, s * 0.5, s * 0.98);
    flame.cubicTo(s * 0.3, s * 0.98, s * 0.14, s * 0.86, s * 0.12, s * 0.66);
    flame.cubicTo(s * 0.1, s * 0.46, s * 0.26, s * 0.36, s * 0.32, s * 0.22);
    flame.cubicTo(s * 0.38, s * 0.34, s * 0.42, s * 0.38, s * 0.46, s * 0.4);
    flame.cubicTo(s * 0.5, s * 0.28, s * 0.52, s * 0.16, s * 0.5, s * 0.02);
    painter.fillPath(flame, painter.brush());
}

void drawGauge(QPainter& painter, qreal s) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(painter.pen().color(), s * 0.12, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(s * 0.08, s * 0.12, s * 0.84, s * 0.84), 200 * 16, -220 * 16);
    painter.drawLine(QPointF(s * 0.5, s * 0.54), QPointF(s * 0.5, s * 0.3));
    painter.restore();
    painter.drawEllipse(QPointF(s * 0.5, s * 0.54), s * 0.1, s * 0.1);
}

void drawDot(QPainter& painter, qreal s) {
    painter.drawEllipse(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5));
}

struct Symbol {
    const char* themeIcon;  // freedesktop name, or nullptr when only the drawing fits
    Drawing draw;
};

const std::map<QString, Symbol>& symbols() {
    static const std::map<QString, Symbol> table = {
        {"waveform.circle.fill", {nullptr, drawWaveformCircle}},
        {"checkmark.circle.fill", {"emblem-ok-symbolic", drawCheckmarkCircle}},
        {"exclamationmark.triangle.fill", {"dialog-warning-symbolic", drawWarningTriangle}},
        {"safari", {"web-browser-symbolic", drawCompass}},
        {"house", {"go-home-symbolic", drawDot}},
        {"doc.text", {"text-x-generic-symbolic", drawDot}},
        {"text.book.closed", {"accessories-dictionary-symbolic", drawDot}},
        {"puzzlepiece", {"application-x-addon-symbolic", drawDot}},
        {"gearshape", {"emblem-system-symbolic", drawDot}},
        {"person.fill", {"avatar-default-symbolic", drawDot}},
        {"waveform", {nullptr, drawWaveform}},
        {"text.cursor", {"insert-text-symbolic", drawDot}},
        {"flame.fill", {nullptr, drawFlame}},
        {"pencil.line", {"document-edit-symbolic", drawDot}},
        {"gauge.medium", {nullptr, drawGauge}},
        {"mic.slash.fill", {"microphone-disabled-symbolic", drawDot}},
        {"hand.raised.fill", {"preferences-desktop-accessibility-symbolic", drawDot}},
        {"exclamationmark.triangle", {"dialog-warning-symbolic", drawWarningTriangle}},
        {"doc.on.doc", {"edit-copy-symbolic", drawDot}},
        {"checkmark", {"object-select-symbolic", drawDot}},
        {"gear", {"emblem-system-symbolic", drawDot}},
        {"book", {"accessories-dictionary-symbolic", drawDot}},
        {"command", {"input-keyboard-symbolic", drawDot}},
        {"slider.horizontal.3", {"preferences-other-symbolic", drawDot}},
        {"info.circle", {"help-about-symbolic", drawDot}},
        {"xmark.circle", {"process-stop-symbolic", drawDot}},
        {"mic.circle.fill", {"audio-input-microphone-symbolic", drawDot}},
    };
    return table;
}

QPixmap tinted(QPixmap pixmap, const QColor& color) {
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// The symbolic icons come with the Adwaita theme: where the platform names no
// theme (the offscreen platform, a bare window manager) it is the theme, and a
// desktop theme that lacks them falls back to it rather than to the bare
// "hicolor" theme, which holds none. The freedesktop icon folders are
// searched even where the platform names none.
void lookInAdwaitaToo() {
    static const bool done = [] {
        QStringList paths = QIcon::themeSearchPaths();
        QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
        if (dataDirs.isEmpty()) dataDirs = "/usr/local/share:/usr/share";
        for (const QString& dir : dataDirs.split(':', Qt::SkipEmptyParts))
            if (!paths.contains(dir + "/icons")) paths << dir + "/icons";
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor")
            QIcon::setThemeName("Adwaita");
        else if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor")
            QIcon::setFallbackThemeName("Adwaita");
        return true;
    }();
    (void)done;
}

}  // namespace

QPixmap symbolImage(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    lookInAdwaitaToo();
    const int pixels = qRound(size * devicePixelRatio);
    const auto it = symbols().find(name);
    if (it != symbols().end() && it->second.themeIcon && QIcon::hasThemeIcon(it->second.themeIcon)) {
        QPixmap themed = QIcon::fromTheme(it->second.themeIcon).pixmap(QSize(pixels, pixels));
        themed.setDevicePixelRatio(devicePixelRatio);
        return tinted(themed, color);
    }
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 0));
    painter.setBrush(color);
    if (it != symbols().end()) {
        it->second.draw(painter, size);
    } else {
        drawDot(painter, size);  // an unknown name
    }
    return pixmap;
}

}  // namespace rilo
