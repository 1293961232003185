// Row layout, painting of the rows in view and following the newest row.
#include "RiloApp/meetingpanel/TranscriptTab.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/overlay/OverlayStyle.h"
#include "RiloApp/state/MeetingManagerProtocol.h"

namespace rilo {

namespace {

using namespace overlay_style;

constexpr qreal padding = 14;
constexpr qreal rowSpacing = 10;
constexpr qreal headerSpacing = 6;
constexpr qreal lineSpacing = 3;
constexpr int followDurationMs = 200;

QFont speakerFont() {
    return systemFont(10, QFont::DemiBold);
}
QFont timeFont() {
    return systemFont(9, QFont::Normal);
}
QFont contentFont() {
    return systemFont(12, QFont::Normal);
}

QTextOption wrapping() {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The height of `text` laid out in `width`, never cut off.
qreal wrappedHeight(const QString& text, const QFont& font, qreal width) {
    QTextLayout layout(text, font);
    layout.setTextOption(wrapping());
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return std::max(height, QFontMetricsF(font).height());
}

QColor speakerColour(SpeakerColour colour) {
    return withOpacity(
        colour == SpeakerColour::orange ? standardColor(StandardColor::orange) : QColor(0x0a, 0x84, 0xff), 0.8);
}

}  // namespace

// The rows, each measured once when added: their tops are kept, so adding a
// row and drawing the rows in view cost the same at row 5,000 as at row 10.
class TranscriptRowsView final : public QWidget {
public:
    explicit TranscriptRowsView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

    void truncate(std::size_t count) {
        rows_.resize(std::min(count, rows_.size()));
        tops_.resize(rows_.size());
        heights_.resize(rows_.size());
        grow();
    }
    void replaceLast(TranscriptRowContent row) {
        if (rows_.empty()) return;
        rows_.back() = std::move(row);
        heights_.back() = measure(rows_.back());
        grow();
    }
    void append(std::vector<TranscriptRowContent> rows) {
        for (auto& row : rows) {
            tops_.push_back(rows_.empty() ? padding : tops_.back() + heights_.back() + rowSpacing);
            heights_.push_back(measure(row));
            rows_.push_back(std::move(row));
        }
        grow();
    }
    void relayout() {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            heights_[i] = measure(rows_[i]);
            tops_[i] = i == 0 ? padding : tops_[i - 1] + heights_[i - 1] + rowSpacing;
        }
        grow();
    }

    [[nodiscard]] std::size_t count() const { return rows_.size(); }
    [[nodiscard]] const TranscriptRowContent& row(std::size_t index) const { return rows_.at(index); }
    [[nodiscard]] QRectF rowRect(std::size_t index) const {
        return QRectF(padding, tops_.at(index), textWidth(), heights_.at(index));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (rows_.empty()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QRectF area = event->rect();
        // The first row whose bottom is in view.
        auto first = std::upper_bound(tops_.begin(), tops_.end(), area.top()) - tops_.begin();
        if (first > 0) --first;
        const QFontMetricsF speakerMetrics(speakerFont());
        for (auto i = static_cast<std::size_t>(first); i < rows_.size() && tops_[i] <= area.bottom(); ++i) {
            const TranscriptRowContent& row = rows_[i];
            const qreal top = tops_[i];
            const QString speaker = QString::fromStdString(row.speaker);
            const qreal speakerWidth = std::min(textWidth(), speakerMetrics.horizontalAdvance(speaker));
            painter.setFont(speakerFont());
            painter.setPen(speakerColour(row.colour));
            painter.drawText(QRectF(padding, top, speakerWidth, speakerMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             speakerMetrics.elidedText(speaker, Qt::ElideRight, speakerWidth));
            painter.setFont(timeFont());
            painter.setPen(white(0.3));
            painter.drawText(
                QRectF(padding + speakerWidth + headerSpacing, top,
                       std::max<qreal>(0, textWidth() - speakerWidth - headerSpacing), speakerMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(row.time));
            painter.setFont(contentFont());
            painter.setPen(white(0.85));
            const qreal contentTop = top + speakerMetrics.height() + lineSpacing;
            painter.drawText(QRectF(padding, contentTop, textWidth(), heights_[i] - (contentTop - top)),
                             QString::fromStdString(row.content), wrapping());
        }
    }

private:
    [[nodiscard]] qreal textWidth() const { return std::max<qreal>(1, width() - 2 * padding); }
    [[nodiscard]] qreal measure(const TranscriptRowContent& row) const {
        return QFontMetricsF(speakerFont()).height() + lineSpacing +
               wrappedHeight(QString::fromStdString(row.content), contentFont(), textWidth());
    }
    void grow() {
        const qreal bottom = rows_.empty() ? 0 : tops_.back() + heights_.back() + padding;
        setFixedHeight(static_cast<int>(std::ceil(bottom)));
        update();
    }

    std::vector<TranscriptRowContent> rows_;
    std::vector<qreal> tops_;
    std::vector<qreal> heights_;
};

namespace {

// A screen reader reads the rows the view only paints: one line per row,
// speaker first, put together when asked rather than at every new row.
class TranscriptRowsAccessible final : public QAccessibleWidget {
public:
    explicit TranscriptRowsAccessible(TranscriptRowsView* view) : QAccessibleWidget(view, QAccessible::StaticText) {}

    [[nodiscard]] QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name) return QAccessibleWidget::text(kind);
        const auto& view = static_cast<const TranscriptRowsView&>(*widget());
        QString lines;
        for (std::size_t i = 0; i < view.count(); ++i) {
            if (i > 0) lines += '\n';
            lines += QString::fromStdString(view.row(i).speaker) + ": " + QString::fromStdString(view.row(i).content);
        }
        return lines;
    }
};

QAccessibleInterface* transcriptRowsAccessible(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<TranscriptRowsView*>(object)) return new TranscriptRowsAccessible(view);
    return nullptr;
}

}  // namespace

TranscriptTab::TranscriptTab(MeetingPanelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    static const bool readable = (QAccessible::installFactory(transcriptRowsAccessible), true);
    (void)readable;
    setAttribute(Qt::WA_TranslucentBackground);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Thin and translucent, shown once the rows overflow.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: 3px; min-height: 20px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    rows_ = new TranscriptRowsView(scroll_);
    scroll_->setWidget(rows_);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->installEventFilter(this);
    scroll_->hide();
    scrolling_ = new QVariantAnimation(this);
    scrolling_->setDuration(followDurationMs);
    scrolling_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrolling_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { scroll_->verticalScrollBar()->setValue(value.toInt()); });
    changes_ = model_.revision.subscribe([this](std::uint64_t) { refresh(); });
}

TranscriptTab::~TranscriptTab() {
    changes_.cancel();
}

std::size_t TranscriptTab::rowCount() const {
    return rows_->count();
}

const TranscriptRowContent& TranscriptTab::row(std::size_t index) const {
    return rows_->row(index);
}

QRectF TranscriptTab::rowRect(std::size_t index) const {
    return rows_->rowRect(index);
}

int TranscriptTab::scrollTarget() const {
    return scrolling_->state() == QAbstractAnimation::Running ? scrollTarget_ : scroll_->verticalScrollBar()->value();
}

void TranscriptTab::refresh() {
    const auto update = follower_.update(model_.meetingManager().liveTimeline());
    rows_->truncate(update.keptRows);
    if (update.changedLastKept) rows_->replaceLast(*update.changedLastKept);
    if (!update.appended.empty()) rows_->append(std::move(update.appended));
    if (showsPlaceholder_ != update.showsPlaceholder) {
        showsPlaceholder_ = update.showsPlaceholder;
        scroll_->setVisible(!showsPlaceholder_);
        this->update();
    }
    if (update.scrollsToLast && isVisible()) scrollToLastRow();
}

void TranscriptTab::scrollToLastRow() {
    if (rows_->count() == 0) return;
    const QRectF last = rows_->rowRect(rows_->count() - 1);
    const int viewport = scroll_->viewport()->height();
    // The new row's bottom at the bottom of the visible area.
    const int target = std::clamp(static_cast<int>(std::ceil(last.bottom() + padding)) - viewport, 0,
                                  std::max(0, rows_->height() - viewport));
    scroll_->verticalScrollBar()->setRange(0, std::max(0, rows_->height() - viewport));
    scrolling_->stop();
    scrollTarget_ = target;
    scrolling_->setStartValue(scroll_->verticalScrollBar()->value());
    scrolling_->setEndValue(target);
    scrolling_->start();
}

void TranscriptTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing starts at the top.
    scrolling_->stop();
    scroll_->verticalScrollBar()->setValue(0);
}

void TranscriptTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scroll_->setGeometry(rect());
}

bool TranscriptTab::eventFilter(QObject* watched, QEvent* event) {
    // The rows take the visible width; their heights follow it.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        const int rowsWidth = scroll_->viewport()->width();
        if (rows_->width() != rowsWidth) {
            rows_->setFixedWidth(rowsWidth);
            rows_->relayout();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TranscriptTab::paintEvent(QPaintEvent*) {
    if (!showsPlaceholder_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The symbol over the text, centred, with at least 60 above and below.
    const QFont font = systemFont(12, QFont::Normal);
    const QFontMetricsF metrics(font);
    const qreal symbolSize = 28;
    const qreal stack = symbolSize + 12 + metrics.height();
    const qreal top = std::max<qreal>(60, (height() - stack) / 2);
    painter.drawPixmap(QPointF((width() - symbolSize) / 2, top),
                       symbolImage("text.quote", static_cast<int>(symbolSize), white(0.3), devicePixelRatioF()));
    painter.setFont(font);
    painter.setPen(white(0.4));
    painter.drawText(QRectF(0, top + symbolSize + 12, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                     "Live transcript will appear here");
}

}  // namespace rilo
