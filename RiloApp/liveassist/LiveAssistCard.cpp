// Layout, painting and actions of the overlay's card.
#include "RiloApp/liveassist/LiveAssistCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/liveassist/ClampedText.h"
#include "RiloApp/liveassist/LiveAssistStyle.h"
#include "RiloApp/overlay/OverlayStyle.h"

namespace rilo {

namespace {

using namespace liveassist_style;
using overlay_style::systemFont;
using overlay_style::withOpacity;

// The three bars of the confidence meter.
class ConfidenceMeter final : public QWidget {
public:
    ConfidenceMeter(int lit, QColor accent) : lit_(lit), accent_(accent) {
        setFixedSize(confidenceBarCount * 4 + (confidenceBarCount - 1) * 2, 8);
    }
    [[nodiscard]] int lit() const { return lit_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int bar = 0; bar < confidenceBarCount; ++bar) {
            painter.setBrush(bar < lit_ ? accent_ : secondary(0.3));
            painter.drawRoundedRect(QRectF(bar * 6, 0, 4, 8), 1, 1);
        }
    }

private:
    int lit_;
    QColor accent_;
};

// A cross that runs its action when clicked.
class DismissCross final : public QLabel {
public:
    explicit DismissCross(std::function<void()> action) : action_(std::move(action)) {
        setFixedSize(12, 12);
        setAlignment(Qt::AlignCenter);
        setPixmap(symbolImage("xmark", 8, secondary(0.6), devicePixelRatioF()));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName("Dismiss");
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
        if (auto action = action_) action();  // may release this cross
    }

private:
    std::function<void()> action_;
};

}  // namespace

LiveAssistCard::LiveAssistCard(LiveAssistItem item, platform::Clipboard& clipboard, std::function<void()> onDismiss,
                               QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      clipboard_(clipboard),
      onDismiss_(std::move(onDismiss)),
      accent_(overlayCardAccent(cardAccent(item_.type))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    auto* icon = symbol(QString::fromStdString(item_.typeIcon()), 11, accent_);
    auto* iconFrame = new QWidget;
    iconFrame->setFixedWidth(16);
    auto* iconLayout = new QHBoxLayout(iconFrame);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(icon, 0, Qt::AlignCenter);
    header->addWidget(iconFrame, 0, Qt::AlignTop);
    typeText_ = QString::fromStdString(item_.typeLabel()).toUpper();
    QFont typeFont = systemFont(9, QFont::Bold);
    typeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    header->addWidget(textLabel(typeText_, typeFont, accent_), 0, Qt::AlignTop);
    header->addStretch(1);
    header->addWidget(new ConfidenceMeter(litConfidenceBars(item_.confidence), accent_), 0, Qt::AlignTop);
    header->addSpacing(4);
    dismiss_ = new DismissCross([this] { dismiss(); });
    header->addWidget(dismiss_, 0, Qt::AlignTop);
    column->addLayout(header);

    content_ =
        new ClampedText(QString::fromStdString(item_.content), systemFont(12, QFont::Normal), Qt::white, contentLines);
    column->addWidget(content_);
    if (isLongerThan(item_.content, overlayCardFoldLength)) {
        more_ = new PlainButton("More", QString(), systemFont(10, QFont::Normal), accent_,
                                [this] { setExpanded(!isExpanded_); });
        column->addWidget(more_, 0, Qt::AlignLeft);
    }

    auto* source = new QHBoxLayout;
    source->setSpacing(4);
    source->addWidget(symbol(QString::fromStdString(item_.sourceIcon()), 8, secondary(0.7)), 0, Qt::AlignVCenter);
    source->addWidget(
        textLabel(QString::fromStdString(item_.sourceLabel()), systemFont(9, QFont::Medium), secondary(0.7)), 0,
        Qt::AlignVCenter);
    source->addStretch(1);
    source->addWidget(
        new PlainButton("Copy", "doc.on.doc", systemFont(10, QFont::Normal), secondary(), [this] { copy(); }), 0,
        Qt::AlignVCenter);
    column->addLayout(source);
}

void LiveAssistCard::setExpanded(bool expanded) {
    if (!more_ || expanded == isExpanded_) return;
    isExpanded_ = expanded;
    content_->setMaximumLines(expanded ? 0 : contentLines);
    more_->setTitle(expanded ? "Less" : "More");
}

void LiveAssistCard::copy() {
    clipboard_.clear();
    clipboard_.setText(item_.content);
}

void LiveAssistCard::dismiss() {
    if (auto action = onDismiss_) action();  // may release this card
}

QString LiveAssistCard::typeText() const {
    return typeText_;
}

int LiveAssistCard::litBars() const {
    return litConfidenceBars(item_.confidence);
}

void LiveAssistCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    painter.fillPath(path, withOpacity(accent_, 0.06));
    painter.setPen(QPen(withOpacity(accent_, 0.2), 0.5));
    painter.drawPath(path);
}

}  // namespace rilo
