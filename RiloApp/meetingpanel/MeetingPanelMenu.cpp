// Layout, painting and clicks of the meeting panel's small menu.
#include "RiloApp/meetingpanel/MeetingPanelMenu.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <array>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace overlay_style;

constexpr qreal inset = 6;
constexpr qreal rowHeight = 7 + 15 + 7;
constexpr qreal dividerHeight = 9;  // the line with room above and below
constexpr qreal cornerRadius = 10;

struct RowLook {
    MeetingPanelMenu::Row row;
    const char* icon;
    bool red;
    const char* label;
    bool chevron;
};

constexpr std::array rows{
    RowLook{MeetingPanelMenu::Row::stopRecording, "stop.fill", true, "Stop recording", false},
    RowLook{MeetingPanelMenu::Row::pauseRecording, "pause.fill", false, "Pause recording", false},
    RowLook{MeetingPanelMenu::Row::microphone, "mic.fill", false, "Microphone", true},
};

int menuHeight() {
    return static_cast<int>(inset + 3 * rowHeight + dividerHeight + inset);
}

}  // namespace

MeetingPanelMenu::MeetingPanelMenu(std::function<void()> onStop, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), onStop_(std::move(onStop)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The click that closes the menu must not reach the chevron again and
    // open it anew.
    setAttribute(Qt::WA_NoMouseReplay);
    setMouseTracking(true);
    setFixedSize(width, menuHeight());
}

QRectF MeetingPanelMenu::rowRect(Row row) const {
    const int index = static_cast<int>(row);
    const qreal top = inset + index * rowHeight + (row == Row::microphone ? dividerHeight : 0);
    return QRectF(inset, top, width - 2 * inset, rowHeight);
}

void MeetingPanelMenu::popUp(int anchorCentreX, int top) {
    QPoint origin(anchorCentreX - width / 2, top);
    if (const QScreen* screen = QGuiApplication::screenAt(QPoint(anchorCentreX, top))) {
        const QRect area = screen->availableGeometry();
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() - width)));
    }
    move(origin);
    show();
}

void MeetingPanelMenu::choose(Row row) {
    // Closed first: stopping may hide the panel that owns the menu.
    hide();
    if (row == Row::stopRecording && onStop_) onStop_();
}

void MeetingPanelMenu::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (const RowLook& look : rows) {
        if (rowRect(look.row).contains(event->position())) {
            choose(look.row);
            return;
        }
    }
    if (!QRectF(rect()).contains(event->position())) hide();
}

void MeetingPanelMenu::mouseMoveEvent(QMouseEvent* event) {
    int hovered = -1;
    for (const RowLook& look : rows)
        if (rowRect(look.row).contains(event->position())) hovered = static_cast<int>(look.row);
    if (hovered != hovered_) {
        hovered_ = hovered;
        update();
    }
}

void MeetingPanelMenu::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = -1;
    update();
}

void MeetingPanelMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    clearForTranslucentPaint(painter, rect());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, QColor::fromRgbF(0.14f, 0.14f, 0.15f));
    painter.fillPath(shape, ultraThinMaterial());
    painter.setPen(QPen(white(0.08), 0.5));
    painter.drawPath(shape);

    const QFont font = systemFont(12, QFont::Normal);
    for (const RowLook& look : rows) {
        const QRectF row = rowRect(look.row);
        if (hovered_ == static_cast<int>(look.row)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(white(0.08));
            painter.drawRoundedRect(row, 5, 5);
        }
        // Icon in a frame 14 wide, the label 8 after it, the chevron at the end.
        const QRectF iconFrame(row.left() + 10, row.top(), 14, row.height());
        const QColor iconColour = look.red ? standardColor(StandardColor::red) : QColor(Qt::white);
        painter.drawPixmap(QPointF(iconFrame.center().x() - 5, iconFrame.center().y() - 5),
                           symbolImage(look.icon, 10, iconColour, devicePixelRatioF()));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(iconFrame.right() + 8, row.top(), row.width() - 10 - 14 - 8 - 10, row.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, look.label);
        if (look.chevron)
            painter.drawPixmap(QPointF(row.right() - 10 - 9, row.center().y() - 4.5),
                               symbolImage("chevron.right", 9, white(0.3), devicePixelRatioF()));
    }
    // The divider between the recording's rows and the microphone.
    const qreal dividerY = rowRect(Row::pauseRecording).bottom() + dividerHeight / 2;
    painter.setPen(QPen(white(0.3 * 0.35), 1));
    painter.drawLine(QPointF(inset + 10, dividerY), QPointF(width - inset - 10, dividerY));
}

}  // namespace rilo
