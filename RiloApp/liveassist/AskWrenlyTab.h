// The meeting panel's "Ask Wrenly" tab: the live-assist suggestions as a
// column of cards, newest on top, or a waiting state while there are none,
// above a prompt bar that takes no input. It only reads the service and the
// meeting manager; every publication of the meeting manager reads the live
// timeline once, in place, for all cards.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "RiloApp/liveassist/CardListScroll.h"
#include "RiloApp/liveassist/KeyedColumn.h"
#include "RiloApp/liveassist/MeetingMoment.h"
#include "RiloApp/state/MeetingManagerProtocol.h"
#include "platform/desktop/Clipboard.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace rilo {

class AskWrenlyCard;
class PulsingSymbol;

class AskWrenlyTab final : public QWidget {
public:
    // The service, the meeting manager and the clipboard must outlive the tab.
    AskWrenlyTab(LiveAssistServiceProtocol& service, MeetingManagerProtocol& meetingManager,
                 platform::Clipboard& clipboard, QWidget* parent = nullptr);
    ~AskWrenlyTab() override;

    // What the tab shows now, for its tests.
    [[nodiscard]] bool showsEmptyState() const;
    [[nodiscard]] std::vector<AskWrenlyCard*> cards() const;  // in the order shown
    [[nodiscard]] QScrollArea& cardList() const { return *list_; }
    [[nodiscard]] const PulsingSymbol& emptySymbol() const { return *emptySymbol_; }
    [[nodiscard]] bool showsSpinner() const;
    [[nodiscard]] QString emptyText() const;

private:
    void showItems(const std::vector<LiveAssistItem>& items);
    void showWaitingState();
    void showMoment();
    void scrollToNewest();
    void scrollTo(int position);

    LiveAssistServiceProtocol& service_;
    MeetingManagerProtocol& meetingManager_;
    platform::Clipboard& clipboard_;
    CardListScroll scroll_;
    MeetingMoment moment_;
    std::optional<bool> wasActive_;

    QWidget* emptyState_ = nullptr;
    PulsingSymbol* emptySymbol_ = nullptr;
    QWidget* spinnerRow_ = nullptr;
    QWidget* listeningText_ = nullptr;  // the centred paragraph
    QScrollArea* list_ = nullptr;
    QVBoxLayout* cardColumn_ = nullptr;
    QVariantAnimation* scrollAnimation_ = nullptr;
    std::unique_ptr<KeyedColumn<AskWrenlyCard>> cards_;
    std::vector<platform::Subscription> subscriptions_;
};

}  // namespace rilo
