// Layout, painting and pointer handling of the meeting panel.
#include "RiloApp/meetingpanel/MeetingPanelView.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <cmath>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/meetingpanel/MeetingPanelMenu.h"
#include "RiloApp/meetingpanel/TranscriptTab.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace overlay_style;

constexpr qreal toolbarInset = 14;
constexpr qreal toolbarSpacing = 10;
constexpr qreal tabBarInset = 12;
constexpr qreal barWidth = 2;
constexpr qreal barSpacing = 2;
constexpr qreal barStackHeight = 16;
constexpr qreal controlHitSize = 24;  // the small glyph controls answer around their glyph

QFont controlFont() {
    return systemFont(12, QFont::DemiBold);
}
QFont durationFont() {
    QFont font = systemFont(12, QFont::Medium);
    font.setFamilies({"DejaVu Sans Mono", "Liberation Mono", "monospace"});
    font.setStyleHint(QFont::Monospace);
    return font;
}
QFont tabFont(bool selected) {
    return systemFont(12, selected ? QFont::DemiBold : QFont::Normal);
}

// `top` laid over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom) {
    const float alpha = top.alphaF();
    return QColor::fromRgbF(top.redF() * alpha + bottom.redF() * (1 - alpha),
                            top.greenF() * alpha + bottom.greenF() * (1 - alpha),
                            top.blueF() * alpha + bottom.blueF() * (1 - alpha));
}

// A dark base, the material and the black veil of the card, laid once: the
// toolbar repaints with every level.
QColor cardColour() {
    static const QColor colour =
        over(QColor::fromRgbF(0, 0, 0, 0.4f), over(ultraThinMaterial(), QColor::fromRgbF(0.12f, 0.12f, 0.12f)));
    return colour;
}

int pageIndex(PanelTab tab) {
    return static_cast<int>(tab);
}

// Takes no room on screen of its own and lets the mouse through to the view,
// which draws and handles the control under it.
class StandInButton final : public QAbstractButton {
public:
    StandInButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(name);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

MeetingPanelView::MeetingPanelView(MeetingPanelModel& model, LiveAssistServiceProtocol& liveAssistService,
                                   MeetingPanelState& panelState, std::function<void()> onClose,
                                   std::function<void()> onStop, QWidget* parent)
    : QWidget(parent),
      model_(model),
      liveAssistService_(liveAssistService),
      panelState_(panelState),
      onClose_(std::move(onClose)),
      onStop_(std::move(onStop)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName("Meeting panel");
    setFixedWidth(width);
    resize(width, toolbarHeight);
    content_ = new QStackedWidget(this);
    content_->setAttribute(Qt::WA_TranslucentBackground);
    for (PanelTab tab : allCases<PanelTab>()) {
        if (tab == PanelTab::transcript) {
            transcript_ = new TranscriptTab(model_, content_);
            content_->addWidget(transcript_);
        } else {
            content_->addWidget(new QWidget(content_));  // until the tab's own content is handed in
        }
    }
    content_->setCurrentIndex(pageIndex(selectedTab_));
    addStandIn(
        "Use Wrenly", [this] { return assistantControlRect(); }, [this] { toggleExpansion(); });
    addStandIn(
        "Stop", [this] { return stopControlRect(); },
        [this] {
            if (auto stop = onStop_) stop();
        });
    for (PanelTab tab : allCases<PanelTab>())
        addStandIn(
            QString::fromUtf8(rawValue(tab).data(), static_cast<int>(rawValue(tab).size())),
            [this, tab] { return tabRect(tab); }, [this, tab] { selectTab(tab); });
    addStandIn(
        "Close", [this] { return closeControlRect(); },
        [this] {
            if (auto close = onClose_) close();
        });
    placeStandIns();
    subscriptions_.push_back(
        model_.revision.subscribe([this](std::uint64_t) { update(QRect(0, 0, width, toolbarHeight)); }));
    subscriptions_.push_back(panelState_.isExpanded.subscribe([this](bool expanded) { expansionChanged(expanded); }));
}

MeetingPanelView::~MeetingPanelView() {
    subscriptions_.clear();
}

void MeetingPanelView::setTabContent(PanelTab tab, QWidget* content) {
    if (!content) return;
    QWidget* old = content_->widget(pageIndex(tab));
    content_->insertWidget(pageIndex(tab), content);
    if (old) {
        content_->removeWidget(old);
        if (old == transcript_) transcript_ = nullptr;
        old->deleteLater();
    }
    if (tab == PanelTab::transcript) transcript_ = dynamic_cast<TranscriptTab*>(content);
    content_->setCurrentIndex(pageIndex(selectedTab_));
}

QWidget* MeetingPanelView::tabContent(PanelTab tab) const {
    return content_->widget(pageIndex(tab));
}

void MeetingPanelView::selectTab(PanelTab tab) {
    selectedTab_ = tab;
    content_->setCurrentIndex(pageIndex(tab));
    // The selected tab's bolder label widens it and moves the ones after it.
    placeStandIns();
    update();
}

void MeetingPanelView::addStandIn(const QString& name, std::function<QRectF()> place, std::function<void()> press) {
    auto* button = new StandInButton(name, this);
    QObject::connect(button, &QAbstractButton::clicked, this, [press = std::move(press)] { press(); });
    standIns_.push_back({button, std::move(place)});
}

void MeetingPanelView::placeStandIns() {
    for (const auto& standIn : standIns_) {
        const QRectF area = standIn.place();
        standIn.button->setGeometry(area.toAlignedRect());
        standIn.button->setVisible(!area.isEmpty());
    }
}

MeetingPanelMenu* MeetingPanelView::menu() const {
    return menu_.data();
}

bool MeetingPanelView::isMenuOpen() const {
    return menu_ && menu_->isVisible();
}

bool MeetingPanelView::isExpanded() const {
    return panelState_.isExpanded.get();
}

// --- Layout ------------------------------------------------------------------------

QRectF MeetingPanelView::soundIconRect() const {
    return QRectF(toolbarInset, toolbarHeight / 2.0 - 15, 30, 30);
}

QRectF MeetingPanelView::assistantControlRect() const {
    const QFontMetricsF metrics(controlFont());
    const qreal controlWidth = 12 + 10 + 5 + std::ceil(metrics.horizontalAdvance("Use Wrenly")) + 12;
    const qreal controlHeight = 6 + std::ceil(metrics.height()) + 6;
    return QRectF(soundIconRect().right() + toolbarSpacing, (toolbarHeight - controlHeight) / 2, controlWidth,
                  controlHeight);
}

QRectF MeetingPanelView::stopControlRect() const {
    const qreal separator = assistantControlRect().right() + toolbarSpacing;
    return QRectF(separator + 1 + toolbarSpacing, toolbarHeight / 2.0 - 12, 24, 24);
}

QRectF MeetingPanelView::levelBarsRect() const {
    const qreal barsWidth =
        MeetingPanelModel::levelBarCount * barWidth + (MeetingPanelModel::levelBarCount - 1) * barSpacing;
    return QRectF(stopControlRect().right() + toolbarSpacing, (toolbarHeight - barStackHeight) / 2, barsWidth,
                  barStackHeight);
}

QRectF MeetingPanelView::durationRect() const {
    const QFontMetricsF metrics(durationFont());
    const QString text = QString::fromStdString(model_.formattedDuration());
    return QRectF(levelBarsRect().right() + toolbarSpacing, (toolbarHeight - metrics.height()) / 2,
                  std::ceil(metrics.horizontalAdvance(text)), metrics.height());
}

QRectF MeetingPanelView::menuControlRect() const {
    return QRectF(width - toolbarInset - 5 - controlHitSize / 2, (toolbarHeight - controlHitSize) / 2, controlHitSize,
                  controlHitSize);
}

qreal MeetingPanelView::tabBarHeight() const {
    return 4 + 8 + std::ceil(QFontMetricsF(tabFont(true)).height()) + 8 + 4;
}

QRectF MeetingPanelView::tabRect(PanelTab tab) const {
    if (!isExpanded()) return {};
    qreal left = tabBarInset;
    const qreal tabHeight = tabBarHeight() - 8;
    for (PanelTab each : allCases<PanelTab>()) {
        const QFontMetricsF metrics(tabFont(each == selectedTab_));
        const QString label = QString::fromUtf8(rawValue(each).data(), static_cast<int>(rawValue(each).size()));
        const qreal tabWidth = 16 + std::ceil(metrics.horizontalAdvance(label)) + 16;
        if (each == tab) return QRectF(left, tabBarTop() + 4, tabWidth, tabHeight);
        left += tabWidth;
    }
    return {};
}

QRectF MeetingPanelView::closeControlRect() const {
    if (!isExpanded()) return {};
    return QRectF(width - tabBarInset - 20, tabBarTop() + (tabBarHeight() - 20) / 2, 20, 20);
}

void MeetingPanelView::layoutContent() {
    const int top = static_cast<int>(tabBarTop() + tabBarHeight()) + 1;  // below the divider
    content_->setGeometry(0, top, width, std::max(0, height() - top));
    placeStandIns();
}

void MeetingPanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

void MeetingPanelView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The menu is a window of its own: it would stay behind on the desktop.
    if (isMenuOpen()) menu_->hide();
}

void MeetingPanelView::expansionChanged(bool expanded) {
    content_->setVisible(expanded);
    layoutContent();
    update();
}

// --- Actions -----------------------------------------------------------------------

void MeetingPanelView::toggleExpansion() {
    const bool expanded = !isExpanded();
    panelState_.isExpanded = expanded;
    if (auto resize = panelState_.onExpandedChanged) resize(expanded);
}

void MeetingPanelView::toggleMenu() {
    if (isMenuOpen()) {
        menu_->hide();
        return;
    }
    if (!menu_) {
        menu_ = new MeetingPanelMenu(
            [this] {
                if (auto stop = onStop_) stop();
            },
            this);
    }
    const QRectF chevron = menuControlRect();
    const QPoint anchor =
        mapToGlobal(QPoint(static_cast<int>(chevron.center().x()), static_cast<int>(chevron.bottom())));
    menu_->popUp(anchor.x(), anchor.y() + 4);
}

MeetingPanelView::Hit MeetingPanelView::hitAt(QPointF position) const {
    if (assistantControlRect().contains(position)) return {Control::assistant};
    if (stopControlRect().contains(position)) return {Control::stop};
    if (menuControlRect().contains(position)) return {Control::menu};
    if (isExpanded()) {
        if (closeControlRect().contains(position)) return {Control::close};
        for (PanelTab tab : allCases<PanelTab>())
            if (tabRect(tab).contains(position)) return {Control::tab, tab};
    }
    return {};
}

void MeetingPanelView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = hitAt(event->position());
    dragging_ = false;
    if (pressed_.control != Control::none) return;
    // The background moves the window. The panel moves itself rather than
    // handing the move to the window manager: a click (press and release with
    // no motion) would leave such a move waiting and swallow the next click.
    dragging_ = true;
    dragOrigin_ = event->globalPosition() - QPointF(window()->pos());
}

void MeetingPanelView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        window()->move((event->globalPosition() - dragOrigin_).toPoint());
}

void MeetingPanelView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = false;
    const Hit released = hitAt(event->position());
    const Hit pressed = std::exchange(pressed_, Hit{});
    if (released.control == Control::none || released.control != pressed.control || released.tab != pressed.tab) return;
    // The actions may hide or resize the window; nothing of the event is used afterwards.
    switch (released.control) {
        case Control::assistant: toggleExpansion(); break;
        case Control::stop:
            if (auto stop = onStop_) stop();
            break;
        case Control::menu: toggleMenu(); break;
        case Control::close:
            if (auto close = onClose_) close();
            break;
        case Control::tab: selectTab(released.tab); break;
        case Control::none: break;
    }
}

// --- Painting ----------------------------------------------------------------------

const QPixmap& MeetingPanelView::glyph(const QString& name, int size, const QColor& colour) {
    const qreal ratio = devicePixelRatioF();
    const QString key =
        name + '/' + QString::number(size) + '/' + QString::number(colour.rgba()) + '/' + QString::number(ratio);
    auto found = glyphs_.find(key);
    if (found == glyphs_.end()) found = glyphs_.insert(key, symbolImage(name, size, colour, ratio));
    return *found;
}

void MeetingPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    clearForTranslucentPaint(painter, rect());

    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, cardColour());

    paintToolbar(painter);
    if (isExpanded()) paintTabBar(painter);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(0.08), 0.5));
    painter.drawPath(shape);
}

void MeetingPanelView::paintToolbar(QPainter& painter) {
    const QRectF sound = soundIconRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.15));
    painter.drawEllipse(sound);
    painter.drawPixmap(QPointF(sound.center().x() - 6, sound.center().y() - 6), glyph("waveform", 12, Qt::white));

    const QRectF assistant = assistantControlRect();
    painter.setBrush(white(MeetingPanelModel::assistantControlOpacity(isExpanded())));
    painter.drawRoundedRect(assistant, 8, 8);
    painter.drawPixmap(QPointF(assistant.left() + 12, assistant.center().y() - 5), glyph("sparkles", 10, Qt::white));
    painter.setFont(controlFont());
    painter.setPen(Qt::white);
    painter.drawText(
        QRectF(assistant.left() + 12 + 10 + 5, assistant.top(), assistant.width() - 12 - 10 - 5, assistant.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, "Use Wrenly");

    const qreal separatorX = assistant.right() + toolbarSpacing + 0.5;
    painter.setPen(QPen(white(0.3 * 0.35), 1));
    painter.drawLine(QPointF(separatorX, toolbarHeight / 2.0 - 10), QPointF(separatorX, toolbarHeight / 2.0 + 10));

    const QRectF stop = stopControlRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.1));
    painter.drawEllipse(stop);
    painter.drawPixmap(QPointF(stop.center().x() - 5, stop.center().y() - 5), glyph("pause.fill", 10, white(0.7)));

    const QRectF bars = levelBarsRect();
    const auto heights = model_.levelBarHeights();
    drawnBars_.assign(heights.begin(), heights.end());
    painter.setBrush(white(0.5));
    for (int i = 0; i < MeetingPanelModel::levelBarCount; ++i) {
        const qreal barHeight = heights[static_cast<std::size_t>(i)];
        painter.drawRoundedRect(
            QRectF(bars.left() + i * (barWidth + barSpacing), bars.center().y() - barHeight / 2, barWidth, barHeight),
            1, 1);
    }

    const QRectF duration = durationRect();
    painter.setFont(durationFont());
    painter.setPen(white(0.7));
    painter.drawText(duration.adjusted(0, 0, 4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromStdString(model_.formattedDuration()));

    const QRectF menu = menuControlRect();
    painter.drawPixmap(QPointF(menu.center().x() - 5, menu.center().y() - 5), glyph("chevron.down", 10, white(0.5)));
}

void MeetingPanelView::paintTabBar(QPainter& painter) {
    for (PanelTab tab : allCases<PanelTab>()) {
        const bool selected = tab == selectedTab_;
        const QRectF area = tabRect(tab);
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(white(0.12));
            painter.drawRoundedRect(area, 8, 8);
        }
        painter.setFont(tabFont(selected));
        painter.setPen(selected ? QColor(Qt::white) : white(0.5));
        painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                         QString::fromUtf8(rawValue(tab).data(), static_cast<int>(rawValue(tab).size())));
    }
    const QRectF close = closeControlRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.08));
    painter.drawEllipse(close);
    painter.drawPixmap(QPointF(close.center().x() - 5, close.center().y() - 5), glyph("xmark", 10, white(0.4)));

    const qreal dividerY = tabBarTop() + tabBarHeight() + 0.5;
    painter.setPen(QPen(white(0.2 * 0.35), 1));
    painter.drawLine(QPointF(0, dividerY), QPointF(width, dividerY));
}

}  // namespace rilo
