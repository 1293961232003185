// The standalone live-assist overlay: a header with the service's status dot
// (and its ring while active), a progress indicator while a request is out
// and a close button; below it the suggestions as cards in a list at most
// 380 high, or a waiting state. 340 wide whatever it is offered; its height
// follows its content. Dismissing a card removes the item from the service.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "RiloApp/liveassist/KeyedColumn.h"
#include "RiloApp/state/MeetingManagerProtocol.h"
#include "platform/desktop/Clipboard.h"

class QLabel;
class QScrollArea;

namespace rilo {

class LiveAssistCard;
class PulsingSymbol;
class ShownMotion;
class StatusDot;

class LiveAssistOverlay final : public QWidget {
public:
    static constexpr int panelWidth = 340;
    static constexpr int maximumListHeight = 380;
    static constexpr qreal cornerRadius = 16;

    // The service and the clipboard must outlive the overlay.
    LiveAssistOverlay(LiveAssistServiceProtocol& service, platform::Clipboard& clipboard, std::function<void()> onClose,
                      QWidget* parent = nullptr);
    ~LiveAssistOverlay() override;

    [[nodiscard]] QSize sizeHint() const override;

    // What the overlay shows now, for its tests.
    [[nodiscard]] bool showsEmptyState() const;
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] const PulsingSymbol& emptySymbol() const { return *emptySymbol_; }
    [[nodiscard]] const std::vector<LiveAssistCard*>& cards() const { return cards_->cards(); }
    [[nodiscard]] QScrollArea& cardList() const { return *list_; }
    [[nodiscard]] const StatusDot& statusDot() const { return *dot_; }
    [[nodiscard]] bool showsProgress() const;
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showItems(const std::vector<LiveAssistItem>& items);
    void showStatus();
    void fitHeight();

    LiveAssistServiceProtocol& service_;
    platform::Clipboard& clipboard_;
    std::function<void()> onClose_;
    std::optional<bool> wasActive_;

    StatusDot* dot_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* emptyState_ = nullptr;
    PulsingSymbol* emptySymbol_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* listContent_ = nullptr;
    std::unique_ptr<KeyedColumn<LiveAssistCard>> cards_;
    std::vector<platform::Subscription> subscriptions_;
};

// The header's status dot: green while the service is active, grey
// otherwise; while active a ring lies over it, breathing while a request is
// out and the overlay is on screen.
class StatusDot final : public QWidget {
public:
    StatusDot();
    void setState(bool active, bool loading);
    [[nodiscard]] bool isActive() const { return active_; }
    [[nodiscard]] bool isLoading() const { return loading_; }
    // The ring's scale now: 1 at rest, up to 1.4 while loading.
    [[nodiscard]] double ringScale() const;
    // Whether it is drawn afresh, frame after frame.
    [[nodiscard]] bool isBreathing() const { return frames_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_ = false;
    bool loading_ = false;
    QElapsedTimer breath_;
    QTimer frames_;
    ShownMotion* breathing_;
};

}  // namespace rilo
