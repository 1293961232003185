// One suggestion in the meeting panel's "Ask Wrenly" tab: who spoke last and
// when, the other party's latest words, the knowledge-base search that found
// the answer, the answer itself (folded to four lines when long), its origin
// and a Copy button. The tab hands every card the same meeting moment; the
// card keeps only its own expansion.
#pragma once

#include <QWidget>

#include "RiloApp/liveassist/MeetingMoment.h"
#include "RiloApp/state/LiveAssistItem.h"
#include "platform/desktop/Clipboard.h"

class QLabel;

namespace rilo {

class ClampedText;
namespace liveassist_style {
class PlainButton;
class RoundedBox;
}  // namespace liveassist_style

class AskWrenlyCard final : public QWidget {
public:
    static constexpr int quoteLines = 2;
    static constexpr int answerLines = 4;

    AskWrenlyCard(LiveAssistItem item, platform::Clipboard& clipboard, QWidget* parent = nullptr);

    // Shows the meeting's present state; unchanged parts are left alone.
    void showMoment(const MeetingMoment& moment);

    [[nodiscard]] const LiveAssistItem& item() const { return item_; }
    [[nodiscard]] bool isExpanded() const { return isExpanded_; }
    void setExpanded(bool expanded);
    // Clears the clipboard and puts the item's content on it.
    void copy();

    // What the card shows now, for its tests.
    [[nodiscard]] QString speakerLabel() const;
    [[nodiscard]] QColor speakerDotColor() const;
    [[nodiscard]] QString timestamp() const;
    [[nodiscard]] const ClampedText* quote() const;  // null while hidden
    [[nodiscard]] QString searchRow() const;         // empty while hidden
    [[nodiscard]] const ClampedText& answer() const { return *answer_; }
    [[nodiscard]] liveassist_style::PlainButton* moreButton() const { return more_; }
    [[nodiscard]] liveassist_style::PlainButton& copyButton() const { return *copy_; }

private:
    LiveAssistItem item_;
    platform::Clipboard& clipboard_;
    bool isExpanded_ = false;
    std::optional<MeetingMoment> moment_;

    liveassist_style::RoundedBox* dot_ = nullptr;
    QLabel* speaker_ = nullptr;
    QLabel* timestamp_ = nullptr;
    QWidget* quoteBox_ = nullptr;
    ClampedText* quote_ = nullptr;
    QWidget* searchRow_ = nullptr;
    ClampedText* searchText_ = nullptr;
    ClampedText* answer_ = nullptr;
    liveassist_style::PlainButton* more_ = nullptr;
    liveassist_style::PlainButton* copy_ = nullptr;
};

}  // namespace rilo
