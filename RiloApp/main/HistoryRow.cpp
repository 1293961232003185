// The history row's layout, hover, expansion and copy.
#include "RiloApp/main/HistoryRow.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "RiloApp/SymbolImage.h"
#include "RiloApp/main/PageStyle.h"
#include "RiloApp/main/Palette.h"

namespace rilo {

namespace {

constexpr double copyConfirmationSeconds = 1.5;

// The one formatter of all rows: the user's locale, taken on first use.
const QLocale& rowLocale() {
    static const QLocale locale;
    return locale;
}

}  // namespace

HistoryRow::HistoryRow(DictationEntry entry, platform::Clipboard& clipboard, platform::Scheduler& scheduler,
                       QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), clipboard_(clipboard), scheduler_(scheduler) {
    setObjectName("historyRow");
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(0);

    auto* time = plainLabel(timeText(entry_.timestamp), monospacedFont(12), Palette::textTer());
    time->setObjectName("historyTime");
    time->setFixedWidth(80);
    time->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    row->addWidget(time, 0, Qt::AlignTop);

    text_ = new WrappedText(qText(entry_.polishedText), systemFont(13), Palette::textPri(), 3);
    text_->setObjectName("historyText");
    text_->setMaximumLines(2);
    row->addWidget(text_, 1);  // no alignment: the row then asks it for its height at its width

    copyButton_ = new QPushButton;
    copyButton_->setObjectName("copyButton");
    copyButton_->setAccessibleName("Copy");
    copyButton_->setFlat(true);
    copyButton_->setCursor(Qt::PointingHandCursor);
    copyButton_->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
    copyButton_->setFixedSize(16, 16);
    QObject::connect(copyButton_, &QPushButton::clicked, this, [this] { copy(); });
    row->addSpacing(10);
    row->addWidget(copyButton_, 0, Qt::AlignTop);
    refreshCopyButton();
}

HistoryRow::~HistoryRow() = default;

QString HistoryRow::timeText(std::chrono::system_clock::time_point timestamp, const QLocale& locale) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime);
    return locale.toString(local.time(), "hh:mm Ap");
}

QString HistoryRow::timeText(std::chrono::system_clock::time_point timestamp) {
    return timeText(timestamp, rowLocale());
}

void HistoryRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    isHovered_ = true;
    refreshCopyButton();
    update();
}

void HistoryRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    isHovered_ = false;
    refreshCopyButton();
    update();
}

void HistoryRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    isExpanded_ = !isExpanded_;
    text_->setMaximumLines(isExpanded_ ? 0 : 2);
}

void HistoryRow::paintEvent(QPaintEvent*) {
    if (!isHovered_) return;
    QPainter painter(this);
    QColor hover = Palette::tabActive();
    hover.setAlphaF(0.05f);
    painter.fillRect(rect(), hover);
}

void HistoryRow::copy() {
    clipboard_.clear();
    clipboard_.setText(entry_.polishedText);
    copied_ = true;
    refreshCopyButton();
    copyResets_.push_back(scheduler_.after(platform::Seconds(copyConfirmationSeconds), [this] {
        copied_ = false;
        refreshCopyButton();
    }));
}

void HistoryRow::refreshCopyButton() {
    const bool shown = isHovered_ || copied_;
    // The button keeps its place while hidden, so the text does not reflow.
    QSizePolicy policy = copyButton_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    copyButton_->setSizePolicy(policy);
    copyButton_->setVisible(shown);
    const QString symbol = copied_ ? "checkmark" : "doc.on.doc";
    const QColor color = copied_ ? Palette::accent() : Palette::textTer();
    copyButton_->setIcon(QIcon(symbolImage(symbol, 11, color, devicePixelRatioF())));
    copyButton_->setIconSize(QSize(11, 11));
    copyButton_->setProperty("symbol", symbol);
}

}  // namespace rilo
