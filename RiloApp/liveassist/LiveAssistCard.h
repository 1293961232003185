// One suggestion in the standalone overlay: its kind, a three-bar confidence
// meter and a dismiss cross, the text (three lines until "More"), where it
// came from and Copy. Built once per item; keeps only its own expansion.
#pragma once

#include <QWidget>
#include <functional>

#include "RiloApp/state/LiveAssistItem.h"
#include "platform/desktop/Clipboard.h"

namespace rilo {

class ClampedText;
namespace liveassist_style {
class PlainButton;
}

class LiveAssistCard final : public QWidget {
public:
    static constexpr int contentLines = 3;

    LiveAssistCard(LiveAssistItem item, platform::Clipboard& clipboard, std::function<void()> onDismiss,
                   QWidget* parent = nullptr);

    [[nodiscard]] const LiveAssistItem& item() const { return item_; }
    [[nodiscard]] bool isExpanded() const { return isExpanded_; }
    void setExpanded(bool expanded);
    void copy();
    void dismiss();

    // What the card shows now, for its tests.
    [[nodiscard]] QString typeText() const;
    [[nodiscard]] QColor accent() const { return accent_; }
    [[nodiscard]] int litBars() const;
    [[nodiscard]] const ClampedText& content() const { return *content_; }
    [[nodiscard]] liveassist_style::PlainButton* moreButton() const { return more_; }
    [[nodiscard]] QWidget& dismissButton() const { return *dismiss_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveAssistItem item_;
    platform::Clipboard& clipboard_;
    std::function<void()> onDismiss_;
    QColor accent_;
    bool isExpanded_ = false;
    QString typeText_;
    ClampedText* content_ = nullptr;
    liveassist_style::PlainButton* more_ = nullptr;
    QWidget* dismiss_ = nullptr;
};

}  // namespace rilo
