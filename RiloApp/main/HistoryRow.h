// One past dictation on the home page: its time and its final text. Clicking
// the row unfolds a long text; while the pointer is over it, a button copies
// the text, and its check mark stays 1.5 s after each press.
#pragma once

#include <QLocale>
#include <QWidget>
#include <chrono>
#include <vector>

#include "core/DictationEntry.h"
#include "platform/desktop/Clipboard.h"
#include "platform/foundation/Scheduler.h"

class QLabel;
class QPushButton;

namespace rilo {

class WrappedText;

class HistoryRow : public QWidget {
public:
    HistoryRow(DictationEntry entry, platform::Clipboard& clipboard, platform::Scheduler& scheduler,
               QWidget* parent = nullptr);
    ~HistoryRow() override;

    // "hh:mm a": two-digit hour of the 12-hour clock, minutes and the
    // locale's AM/PM marker, in the local time zone.
    [[nodiscard]] static QString timeText(std::chrono::system_clock::time_point timestamp, const QLocale& locale);
    // The same in the user's locale, as every row shows it.
    [[nodiscard]] static QString timeText(std::chrono::system_clock::time_point timestamp);

    [[nodiscard]] const DictationEntry& entry() const { return entry_; }
    [[nodiscard]] bool isExpanded() const { return isExpanded_; }
    [[nodiscard]] bool isHovered() const { return isHovered_; }
    [[nodiscard]] bool copied() const { return copied_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void copy();
    void refreshCopyButton();

    DictationEntry entry_;
    platform::Clipboard& clipboard_;
    platform::Scheduler& scheduler_;
    bool isExpanded_ = false;
    bool isHovered_ = false;
    bool copied_ = false;
    WrappedText* text_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    std::vector<platform::Subscription> copyResets_;  // one per press, each left to run
};

}  // namespace rilo
