// Symbol names mapped to theme icons, with drawings for the rest.
#include "RiloApp/SymbolImage.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <map>
#include <tuple>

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
    const QColor color = painter.brush().color();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, s * 0.09));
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

void strokeLines(QPainter& painter, const QPainterPath& path, qreal width) {
    const QColor color = painter.brush().color();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

void drawMicrophone(QPainter& painter, qreal s) {
    painter.drawRoundedRect(QRectF(s * 0.34, s * 0.04, s * 0.32, s * 0.56), s * 0.16, s * 0.16);
    QPainterPath stand;
    stand.arcMoveTo(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.56), 180);
    stand.arcTo(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.56), 180, 180);
    stand.moveTo(s * 0.5, s * 0.76);
    stand.lineTo(s * 0.5, s * 0.94);
    strokeLines(painter, stand, s * 0.09);
}

void drawTextBubble(QPainter& painter, qreal s) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(s * 0.04, s * 0.08, s * 0.92, s * 0.66), s * 0.18, s * 0.18);
    QPainterPath tail;
    tail.moveTo(s * 0.22, s * 0.66);
    tail.lineTo(s * 0.2, s * 0.94);
    tail.lineTo(s * 0.46, s * 0.7);
    tail.closeSubpath();
    painter.fillPath(bubble.united(tail), painter.brush());
    QPainterPath lines;
    lines.addRoundedRect(QRectF(s * 0.22, s * 0.27, s * 0.56, s * 0.09), s * 0.045, s * 0.045);
    lines.addRoundedRect(QRectF(s * 0.22, s * 0.46, s * 0.38, s * 0.09), s * 0.045, s * 0.045);
    cutOut(painter, lines);
}

QPainterPath fourPointStar(QPointF centre, qreal radius) {
    QPainterPath star;
    const qreal waist = radius * 0.22;
    star.moveTo(centre.x(), centre.y() - radius);
    star.quadTo(centre.x() + waist, centre.y() - waist, centre.x() + radius, centre.y());
    star.quadTo(centre.x() + waist, centre.y() + waist, centre.x(), centre.y() + radius);
    star.quadTo(centre.x() - waist, centre.y() + waist, centre.x() - radius, centre.y());
    star.quadTo(centre.x() - waist, centre.y() - waist, centre.x(), centre.y() - radius);
    return star;
}

void drawSparkles(QPainter& painter, qreal s) {
    painter.fillPath(fourPointStar(QPointF(s * 0.4, s * 0.56), s * 0.4), painter.brush());
    painter.fillPath(fourPointStar(QPointF(s * 0.78, s * 0.2), s * 0.19), painter.brush());
}

void drawCheckmark(QPainter& painter, qreal s) {
    QPainterPath check;
    check.moveTo(s * 0.12, s * 0.54);
    check.lineTo(s * 0.38, s * 0.8);
    check.lineTo(s * 0.88, s * 0.2);
    strokeLines(painter, check, s * 0.16);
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

// The waveform struck through: no meeting to listen to.
void drawWaveformSlash(QPainter& painter, qreal s) {
    drawWaveform(painter, s);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(QPen(Qt::black, s * 0.22, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(s * 0.08, s * 0.08), QPointF(s * 0.92, s * 0.92));
    painter.restore();
    painter.setPen(QPen(painter.brush().color(), s * 0.1, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(s * 0.08, s * 0.08), QPointF(s * 0.92, s * 0.92));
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
    const QRectF dial(s * 0.08, s * 0.12, s * 0.84, s * 0.84);
    QPainterPath strokes;
    strokes.arcMoveTo(dial, 200);
    strokes.arcTo(dial, 200, -220);
    strokes.moveTo(s * 0.5, s * 0.54);
    strokes.lineTo(s * 0.5, s * 0.3);
    strokeLines(painter, strokes, s * 0.12);
    painter.drawEllipse(QPointF(s * 0.5, s * 0.54), s * 0.1, s * 0.1);
}

void drawDot(QPainter& painter, qreal s) {
    painter.drawEllipse(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5));
}

void drawStop(QPainter& painter, qreal s) {
    painter.drawRoundedRect(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84), s * 0.16, s * 0.16);
}

void drawCross(QPainter& painter, qreal s) {
    QPainterPath cross;
    cross.moveTo(s * 0.14, s * 0.14);
    cross.lineTo(s * 0.86, s * 0.86);
    cross.moveTo(s * 0.86, s * 0.14);
    cross.lineTo(s * 0.14, s * 0.86);
    strokeLines(painter, cross, s * 0.16);
}

// The tray's symbols: an outlined ring around a small glyph, or a filled
// disc with the glyph cut out for the ".fill" variants.
void ring(QPainter& painter, qreal s) {
    QPainterPath circle;
    circle.addEllipse(QRectF(s * 0.05, s * 0.05, s * 0.9, s * 0.9));
    strokeLines(painter, circle, s * 0.08);
}

QPainterPath microphone(qreal s) {
    QPainterPath path;
    path.addRoundedRect(QRectF(s * 0.41, s * 0.24, s * 0.18, s * 0.32), s * 0.09, s * 0.09);
    path.addRect(QRectF(s * 0.475, s * 0.62, s * 0.05, s * 0.1));
    path.addRoundedRect(QRectF(s * 0.38, s * 0.7, s * 0.24, s * 0.05), s * 0.02, s * 0.02);
    return path;
}

void drawMicCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    painter.fillPath(microphone(s), painter.brush());
}

void drawMicCircleFill(QPainter& painter, qreal s) {
    painter.drawEllipse(QRectF(0, 0, s, s));
    cutOut(painter, microphone(s));
}

void drawEllipsisCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    for (qreal x : {0.3, 0.5, 0.7}) painter.drawEllipse(QPointF(s * x, s * 0.5), s * 0.06, s * 0.06);
}

void drawCameraCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    QPainterPath body;
    body.addRoundedRect(QRectF(s * 0.27, s * 0.36, s * 0.46, s * 0.32), s * 0.05, s * 0.05);
    body.addRect(QRectF(s * 0.42, s * 0.3, s * 0.16, s * 0.08));
    painter.fillPath(body, painter.brush());
    QPainterPath lens;
    lens.addEllipse(QPointF(s * 0.5, s * 0.52), s * 0.09, s * 0.09);
    cutOut(painter, lens);
}

void drawCheckmarkRing(QPainter& painter, qreal s) {
    ring(painter, s);
    QPainterPath check;
    check.moveTo(s * 0.3, s * 0.52);
    check.lineTo(s * 0.44, s * 0.66);
    check.lineTo(s * 0.7, s * 0.37);
    painter.strokePath(check, QPen(painter.brush().color(), s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void drawExclamationCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    painter.drawRoundedRect(QRectF(s * 0.455, s * 0.25, s * 0.09, s * 0.33), s * 0.045, s * 0.045);
    painter.drawEllipse(QPointF(s * 0.5, s * 0.7), s * 0.055, s * 0.055);
}

void drawVideoCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    painter.drawRoundedRect(QRectF(s * 0.25, s * 0.37, s * 0.32, s * 0.26), s * 0.04, s * 0.04);
    QPainterPath lens;
    lens.moveTo(s * 0.6, s * 0.5);
    lens.lineTo(s * 0.76, s * 0.38);
    lens.lineTo(s * 0.76, s * 0.62);
    lens.closeSubpath();
    painter.fillPath(lens, painter.brush());
}

void drawRecordCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    painter.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.2, s * 0.2);
}

void drawEnvelopeCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    QPainterPath envelope;
    envelope.addRect(QRectF(s * 0.27, s * 0.34, s * 0.46, s * 0.32));
    envelope.moveTo(s * 0.27, s * 0.34);
    envelope.lineTo(s * 0.5, s * 0.52);
    envelope.lineTo(s * 0.73, s * 0.34);
    strokeLines(painter, envelope, s * 0.06);
}

void drawBubbles(QPainter& painter, qreal s) {
    painter.drawEllipse(QRectF(s * 0.04, s * 0.12, s * 0.6, s * 0.46));
    painter.drawEllipse(QRectF(s * 0.38, s * 0.42, s * 0.58, s * 0.44));
}

void drawMessageCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    painter.drawEllipse(QRectF(s * 0.26, s * 0.3, s * 0.48, s * 0.36));
    QPainterPath tail;
    tail.moveTo(s * 0.34, s * 0.58);
    tail.lineTo(s * 0.28, s * 0.72);
    tail.lineTo(s * 0.46, s * 0.64);
    tail.closeSubpath();
    painter.fillPath(tail, painter.brush());
}

void drawGlobe(QPainter& painter, qreal s) {
    const QColor color = painter.brush().color();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, s * 0.07));
    painter.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
    painter.drawEllipse(QRectF(s * 0.32, s * 0.08, s * 0.36, s * 0.84));
    painter.drawLine(QPointF(s * 0.08, s * 0.5), QPointF(s * 0.92, s * 0.5));
    painter.restore();
}

void drawDocCircle(QPainter& painter, qreal s) {
    ring(painter, s);
    painter.drawRoundedRect(QRectF(s * 0.33, s * 0.25, s * 0.34, s * 0.5), s * 0.04, s * 0.04);
    QPainterPath lines;
    for (qreal y : {0.38, 0.5, 0.62}) lines.addRect(QRectF(s * 0.39, s * y, s * 0.22, s * 0.035));
    cutOut(painter, lines);
}

void drawNoteText(QPainter& painter, qreal s) {
    painter.drawRoundedRect(QRectF(s * 0.14, s * 0.08, s * 0.72, s * 0.84), s * 0.08, s * 0.08);
    QPainterPath lines;
    for (qreal y : {0.28, 0.44, 0.6, 0.76}) lines.addRect(QRectF(s * 0.26, s * y, s * 0.48, s * 0.05));
    cutOut(painter, lines);
}

void drawChevrons(QPainter& painter, qreal s) {
    QPainterPath code;
    code.moveTo(s * 0.3, s * 0.28);
    code.lineTo(s * 0.08, s * 0.5);
    code.lineTo(s * 0.3, s * 0.72);
    code.moveTo(s * 0.7, s * 0.28);
    code.lineTo(s * 0.92, s * 0.5);
    code.lineTo(s * 0.7, s * 0.72);
    code.moveTo(s * 0.58, s * 0.2);
    code.lineTo(s * 0.42, s * 0.8);
    strokeLines(painter, code, s * 0.09);
}

void drawTerminal(QPainter& painter, qreal s) {
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.14, s * 0.88, s * 0.72), s * 0.1, s * 0.1);
    QPainterPath prompt;
    prompt.moveTo(s * 0.24, s * 0.36);
    prompt.lineTo(s * 0.4, s * 0.5);
    prompt.lineTo(s * 0.24, s * 0.64);
    prompt.moveTo(s * 0.48, s * 0.66);
    prompt.lineTo(s * 0.72, s * 0.66);
    strokeCut(painter, prompt, s * 0.08);
}

// The onboarding's symbols: an empty ring, a filled envelope and page, and a
// wand with sparkles.
void drawRing(QPainter& painter, qreal s) {
    const QColor color = painter.brush().color();
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, s * 0.08));
    painter.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    painter.restore();
}

void drawEnvelopeFill(QPainter& painter, qreal s) {
    painter.drawRoundedRect(QRectF(s * 0.06, s * 0.2, s * 0.88, s * 0.6), s * 0.08, s * 0.08);
    QPainterPath flap;
    flap.moveTo(s * 0.12, s * 0.27);
    flap.lineTo(s * 0.5, s * 0.55);
    flap.lineTo(s * 0.88, s * 0.27);
    strokeCut(painter, flap, s * 0.07);
}

void drawDocTextFill(QPainter& painter, qreal s) {
    painter.drawRoundedRect(QRectF(s * 0.18, s * 0.06, s * 0.64, s * 0.88), s * 0.1, s * 0.1);
    QPainterPath lines;
    for (qreal y : {0.32, 0.48, 0.64}) {
        lines.moveTo(s * 0.32, s * y);
        lines.lineTo(s * 0.68, s * y);
    }
    strokeCut(painter, lines, s * 0.07);
}

void drawWandAndStars(QPainter& painter, qreal s) {
    const QColor color = painter.brush().color();
    painter.save();
    painter.setPen(QPen(color, s * 0.11, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(s * 0.14, s * 0.86), QPointF(s * 0.62, s * 0.38));
    painter.restore();
    for (const auto& [x, y, r] :
         {std::tuple{0.74, 0.22, 0.12}, std::tuple{0.4, 0.16, 0.07}, std::tuple{0.84, 0.58, 0.07}}) {
        QPainterPath star;
        star.moveTo(s * x, s * (y - r));
        star.quadTo(s * x, s * y, s * (x + r), s * y);
        star.quadTo(s * x, s * y, s * x, s * (y + r));
        star.quadTo(s * x, s * y, s * (x - r), s * y);
        star.quadTo(s * x, s * y, s * x, s * (y - r));
        painter.fillPath(star, color);
    }
}

// The meeting panel's glyphs.
void drawPause(QPainter& painter, qreal s) {
    painter.drawRoundedRect(QRectF(s * 0.18, s * 0.1, s * 0.24, s * 0.8), s * 0.06, s * 0.06);
    painter.drawRoundedRect(QRectF(s * 0.58, s * 0.1, s * 0.24, s * 0.8), s * 0.06, s * 0.06);
}

void drawChevronDown(QPainter& painter, qreal s) {
    QPainterPath chevron;
    chevron.moveTo(s * 0.14, s * 0.32);
    chevron.lineTo(s * 0.5, s * 0.68);
    chevron.lineTo(s * 0.86, s * 0.32);
    strokeLines(painter, chevron, s * 0.16);
}

void drawChevronRight(QPainter& painter, qreal s) {
    QPainterPath chevron;
    chevron.moveTo(s * 0.32, s * 0.14);
    chevron.lineTo(s * 0.68, s * 0.5);
    chevron.lineTo(s * 0.32, s * 0.86);
    strokeLines(painter, chevron, s * 0.16);
}

// Two quotation marks over a line of text.
void drawTextQuote(QPainter& painter, qreal s) {
    for (qreal x : {0.12, 0.4}) {
        painter.drawEllipse(QRectF(s * x, s * 0.12, s * 0.2, s * 0.2));
        QPainterPath tail;
        tail.moveTo(s * (x + 0.2), s * 0.22);
        tail.quadTo(s * (x + 0.2), s * 0.42, s * (x + 0.04), s * 0.48);
        strokeLines(painter, tail, s * 0.06);
    }
    QPainterPath lines;
    lines.moveTo(s * 0.12, s * 0.66);
    lines.lineTo(s * 0.88, s * 0.66);
    lines.moveTo(s * 0.12, s * 0.84);
    lines.lineTo(s * 0.64, s * 0.84);
    strokeLines(painter, lines, s * 0.07);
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
        {"text.cursor", {"insert-text-symbolic", drawDot}},
        {"flame.fill", {nullptr, drawFlame}},
        {"pencil.line", {"document-edit-symbolic", drawDot}},
        {"gauge.medium", {nullptr, drawGauge}},
        {"mic.slash.fill", {"microphone-disabled-symbolic", drawDot}},
        {"hand.raised.fill", {"preferences-desktop-accessibility-symbolic", drawDot}},
        {"exclamationmark.triangle", {"dialog-warning-symbolic", drawWarningTriangle}},
        {"doc.on.doc", {"edit-copy-symbolic", drawDot}},
        {"mic.fill", {"audio-input-microphone-symbolic", drawMicrophone}},
        {"text.bubble.fill", {nullptr, drawTextBubble}},
        {"sparkles", {nullptr, drawSparkles}},
        {"checkmark", {"object-select-symbolic", drawCheckmark}},
        {"waveform", {nullptr, drawWaveform}},
        {"stop.fill", {"media-playback-stop-symbolic", drawStop}},
        {"xmark", {"window-close-symbolic", drawCross}},
        {"mic.circle", {"audio-input-microphone-symbolic", drawMicCircle}},
        {"mic.circle.fill", {nullptr, drawMicCircleFill}},
        {"ellipsis.circle", {"view-more-horizontal-symbolic", drawEllipsisCircle}},
        {"camera.circle", {"camera-photo-symbolic", drawCameraCircle}},
        {"checkmark.circle", {"object-select-symbolic", drawCheckmarkRing}},
        {"exclamationmark.circle", {"dialog-error-symbolic", drawExclamationCircle}},
        {"video.circle", {"camera-video-symbolic", drawVideoCircle}},
        {"record.circle", {"media-record-symbolic", drawRecordCircle}},
        {"envelope.circle", {"mail-unread-symbolic", drawEnvelopeCircle}},
        {"bubble.left.and.bubble.right", {"user-available-symbolic", drawBubbles}},
        {"message.circle", {"mail-send-symbolic", drawMessageCircle}},
        {"globe.desk", {"web-browser-symbolic", drawGlobe}},
        {"doc.circle", {"x-office-document-symbolic", drawDocCircle}},
        {"note.text", {"accessories-text-editor-symbolic", drawNoteText}},
        {"chevron.left.forwardslash.chevron.right", {"text-x-script-symbolic", drawChevrons}},
        {"terminal.fill", {"utilities-terminal-symbolic", drawTerminal}},
        {"gear", {"emblem-system-symbolic", drawDot}},
        {"book", {"accessories-dictionary-symbolic", drawDot}},
        {"command", {"input-keyboard-symbolic", drawDot}},
        {"slider.horizontal.3", {"preferences-other-symbolic", drawDot}},
        {"info.circle", {"help-about-symbolic", drawDot}},
        {"xmark.circle", {"process-stop-symbolic", drawDot}},
        {"circle", {nullptr, drawRing}},
        {"envelope.fill", {"mail-unread-symbolic", drawEnvelopeFill}},
        {"doc.text.fill", {"x-office-document-symbolic", drawDocTextFill}},
        {"wand.and.stars", {nullptr, drawWandAndStars}},
        {"video.fill", {"camera-video-symbolic", drawDot}},
        {"speaker.wave.2", {"audio-speakers-symbolic", drawDot}},
        {"mic", {"audio-input-microphone-symbolic", drawDot}},
        {"calendar.badge.clock", {"x-office-calendar-symbolic", drawDot}},
        {"plus", {"list-add-symbolic", drawDot}},
        {"magnifyingglass", {"edit-find-symbolic", drawDot}},
        {"trash", {"user-trash-symbolic", drawDot}},
        {"arrow.triangle.2.circlepath", {"view-refresh-symbolic", drawDot}},
        {"puzzlepiece.extension", {"application-x-addon-symbolic", drawDot}},
        {"circle.grid.3x3", {"view-app-grid-symbolic", drawDot}},
        {"bolt.circle", {"thunderbolt-symbolic", drawDot}},
        {"message", {"mail-message-new-symbolic", drawDot}},
        {"pause.fill", {"media-playback-pause-symbolic", drawPause}},
        {"chevron.down", {"pan-down-symbolic", drawChevronDown}},
        {"chevron.right", {"pan-end-symbolic", drawChevronRight}},
        {"text.quote", {nullptr, drawTextQuote}},
        {"waveform.slash", {nullptr, drawWaveformSlash}},
        {"checkmark.seal.fill", {"emblem-ok-symbolic", drawCheckmarkCircle}},
        {"lightbulb.fill", {"dialog-information-symbolic", drawDot}},
        {"flag.fill", {"emblem-important-symbolic", drawDot}},
        {"arrow.right.circle.fill", {"go-next-symbolic", drawDot}},
        {"info.circle.fill", {"dialog-information-symbolic", drawDot}},
        {"book.closed.fill", {"accessories-dictionary-symbolic", drawDot}},
        {"globe", {"web-browser-symbolic", drawGlobe}},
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

bool hasSymbol(const QString& name) {
    return symbols().count(name) != 0;
}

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
