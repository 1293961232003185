// Layout and painting of the live-assist overlay and its status dot.
#include "RiloApp/liveassist/LiveAssistOverlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

#include "RiloApp/ActivityIndicator.h"
#include "RiloApp/ShownMotion.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/SymbolImage.h"
#include "RiloApp/WidgetThread.h"
#include "RiloApp/liveassist/LiveAssistCard.h"
#include "RiloApp/liveassist/LiveAssistStyle.h"
#include "RiloApp/liveassist/PulsingSymbol.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace liveassist_style;
using overlay_style::systemFont;
using overlay_style::white;
using overlay_style::withOpacity;

constexpr int dotFrame = 24;  // holds the ring at its largest
constexpr double breathSeconds = 0.8;

// The header's close button: a cross on a faint disc.
class CloseButton final : public QWidget {
public:
    explicit CloseButton(std::function<void()> action) : action_(std::move(action)) {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName("Close");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(secondary(0.15));
        painter.drawEllipse(QRectF(rect()));
        painter.drawPixmap(5, 5, symbolImage("xmark", 10, secondary(), devicePixelRatioF()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
        if (auto action = action_) action();  // may release this button
    }

private:
    std::function<void()> action_;
};

}  // namespace

StatusDot::StatusDot()
    : breathing_(new ShownMotion(*this, [frames = QPointer<QTimer>(&frames_)](bool breathe) {
          if (frames) breathe ? frames->start() : frames->stop();
      })) {
    setFixedSize(dotFrame, dotFrame);
    frames_.setInterval(40);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { update(); });
    breath_.start();
}

void StatusDot::setState(bool active, bool loading) {
    if (loading != loading_) breath_.restart();
    active_ = active;
    loading_ = loading;
    breathing_->setWanted(active_ && loading_);
    update();
}

double StatusDot::ringScale() const {
    if (!active_ || !loading_) return 1.0;
    // Eases from 1 to 1.4 and back, over and over.
    const double phase = std::fmod(breath_.elapsed() / 1000.0, 2 * breathSeconds) / breathSeconds;
    const double progress = phase <= 1 ? phase : 2 - phase;
    return 1.0 + 0.4 * (0.5 - 0.5 * std::cos(std::numbers::pi * progress));
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QColor green = standardColor(StandardColor::green);
    painter.setBrush(active_ ? green : QColor(142, 142, 147));
    painter.drawEllipse(centre, 4, 4);
    if (active_) {
        const double radius = 8 * ringScale();
        painter.setBrush(withOpacity(green, 0.4));
        painter.drawEllipse(centre, radius, radius);
    }
}

LiveAssistOverlay::LiveAssistOverlay(LiveAssistServiceProtocol& service, platform::Clipboard& clipboard,
                                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), service_(service), clipboard_(clipboard), onClose_(std::move(onClose)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    const int dotInset = (dotFrame - 16) / 2;
    header->setContentsMargins(14 - dotInset, 10 - dotInset, 14, 10 - dotInset);
    header->setSpacing(0);
    dot_ = new StatusDot;
    header->addWidget(dot_, 0, Qt::AlignVCenter);
    header->addSpacing(6 - dotInset);
    header->addWidget(textLabel("Wrenly AI Assist", systemFont(13, QFont::DemiBold), Qt::white), 0, Qt::AlignVCenter);
    header->addStretch(1);
    progress_ = new ActivityIndicator(12, secondary());
    header->addWidget(progress_, 0, Qt::AlignVCenter);
    header->addSpacing(8);
    header->addWidget(new CloseButton([this] { close(); }), 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* divider = new RoundedBox(0, white(0.1));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    emptyState_ = new QWidget;
    emptyState_->setFixedWidth(panelWidth);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setContentsMargins(0, 30, 0, 30);
    empty->setSpacing(8);
    emptySymbol_ = new PulsingSymbol("waveform.slash", 26, secondary());
    empty->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
    emptyText_ = textLabel("No active meeting", systemFont(12, QFont::Normal), secondary());
    empty->addWidget(emptyText_, 0, Qt::AlignHCenter);
    column->addWidget(emptyState_);

    list_ = new QScrollArea;
    list_->setFixedWidth(panelWidth);
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    styleScrollBar(list_->verticalScrollBar());
    listContent_ = new QWidget;
    auto* cardColumn = new QVBoxLayout(listContent_);
    cardColumn->setContentsMargins(10, 10, 10, 10);
    cardColumn->setSpacing(8);
    cardColumn->addStretch(1);
    list_->setWidget(listContent_);
    // A card that unfolds or folds changes the list's height, and the overlay's.
    listContent_->installEventFilter(this);
    list_->hide();
    column->addWidget(list_);
    cards_ = std::make_unique<KeyedColumn<LiveAssistCard>>(*cardColumn, 0, [this](const LiveAssistItem& item) {
        const platform::Uuid id = item.id;
        return new LiveAssistCard(item, clipboard_, [this, id] { service_.dismissItem(id); });
    });

    subscriptions_.push_back(service_.items().subscribe([this](const std::vector<LiveAssistItem>& items) {
        onWidgetThread(this, [this, items] { showItems(items); });
    }));
    auto onStatus = [this](bool) { onWidgetThread(this, [this] { showStatus(); }); };
    subscriptions_.push_back(service_.isActive().subscribe(onStatus));
    subscriptions_.push_back(service_.isLoading().subscribe(onStatus));
}

LiveAssistOverlay::~LiveAssistOverlay() {
    subscriptions_.clear();
}

void LiveAssistOverlay::showItems(const std::vector<LiveAssistItem>& items) {
    std::vector<const LiveAssistItem*> shown;
    shown.reserve(items.size());
    for (const auto& item : items) shown.push_back(&item);
    cards_->show(shown, list_->isVisible());
    emptyState_->setVisible(items.empty());
    list_->setVisible(!items.empty());
    fitHeight();
}

void LiveAssistOverlay::showStatus() {
    const bool active = service_.isActive().get();
    const bool loading = service_.isLoading().get();
    dot_->setState(active, loading);
    progress_->setVisible(loading);
    if (wasActive_ != active) {
        emptySymbol_->setSymbol(active ? "waveform" : "waveform.slash",
                                active ? withOpacity(standardColor(StandardColor::blue), 0.6) : secondary());
        emptySymbol_->restart();
        emptyText_->setText(active ? QStringLiteral("Listening to call…") : QStringLiteral("No active meeting"));
        wasActive_ = active;
    }
}

void LiveAssistOverlay::fitHeight() {
    if (list_->isHidden()) return;
    QLayout* cards = listContent_->layout();
    cards->activate();
    const int content =
        cards->hasHeightForWidth() ? cards->totalHeightForWidth(panelWidth) : cards->sizeHint().height();
    list_->setFixedHeight(std::min(content, maximumListHeight));
}

QSize LiveAssistOverlay::sizeHint() const {
    return {panelWidth, QWidget::sizeHint().height()};
}

bool LiveAssistOverlay::showsEmptyState() const {
    return !emptyState_->isHidden();
}

QString LiveAssistOverlay::emptyText() const {
    return emptyText_->text();
}

bool LiveAssistOverlay::showsProgress() const {
    return !progress_->isHidden();
}

void LiveAssistOverlay::close() {
    if (auto action = onClose_) action();
}

bool LiveAssistOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listContent_ && event->type() == QEvent::LayoutRequest) fitHeight();
    return QWidget::eventFilter(watched, event);
}

void LiveAssistOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isWindow()) overlay_style::shapeWindow(*this, QRectF(rect()), cornerRadius);
}

void LiveAssistOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    overlay_style::clearForTranslucentPaint(painter, rect());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The ultra-thin material: a dark translucent fill where no blur is offered.
    painter.fillPath(shape, QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.7f));
    painter.fillPath(shape, overlay_style::ultraThinMaterial());
    painter.setPen(QPen(white(0.08), 0.5));
    painter.drawPath(shape);
}

}  // namespace rilo
