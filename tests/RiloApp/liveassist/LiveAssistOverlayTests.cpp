// The standalone overlay offscreen: header and empty states by the service's
// state, the cards' meter, folding and copy, dismissal back into the service,
// the list's height limit, and the controller's window; screenshots of each.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <string>
#include <vector>

#include "LiveAssistFakes.h"
#include "RiloApp/StandardColor.h"
#include "RiloApp/liveassist/AskWrenlyTab.h"
#include "RiloApp/liveassist/ClampedText.h"
#include "RiloApp/liveassist/LiveAssistCard.h"
#include "RiloApp/liveassist/LiveAssistOverlay.h"
#include "RiloApp/liveassist/LiveAssistPanelController.h"
#include "RiloApp/liveassist/LiveAssistStyle.h"
#include "RiloApp/liveassist/NoteTab.h"
#include "RiloApp/liveassist/PulsingSymbol.h"
#include "RiloApp/overlay/OverlayStyle.h"
#include "ViewTestSupport.h"
#include "platform/desktop/QtClipboard.h"

using namespace rilo;
using namespace testsupport;

namespace {

struct Overlay {
    FakeLiveAssistService service;
    platform::QtClipboard clipboard;
    int closes = 0;
    std::unique_ptr<LiveAssistOverlay> view;

    void open() {
        view = std::make_unique<LiveAssistOverlay>(service, clipboard, [this] { ++closes; });
        view->show();
        settle();
        view->adjustSize();
        settle();
    }
};

// The status dot's ring scale at each paint of the dot while a request is
// out, one sample a frame, as the real event loop draws them.
class RingFrames final : public QObject {
public:
    explicit RingFrames(const StatusDot& dot) : dot_(dot) {
        sinceFirst_.start();
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~RingFrames() override { QCoreApplication::instance()->removeEventFilter(this); }
    RingFrames(const RingFrames&) = delete;
    RingFrames& operator=(const RingFrames&) = delete;

    // Whether the ring has turned back, or stopped growing, since the first frame.
    [[nodiscard]] bool stoppedGrowing() const {
        return scales_.size() >= 2 && scales_.back() <= scales_[scales_.size() - 2];
    }
    [[nodiscard]] double widest() const { return *std::max_element(scales_.begin(), scales_.end()); }
    [[nodiscard]] std::string described() const {
        std::string text = "the ring's scale at each frame:";
        for (const double scale : scales_) text += " " + std::to_string(scale);
        return text;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &dot_ || event->type() != QEvent::Paint || !dot_.isLoading()) return false;
        // The ring's clock counts whole milliseconds: two paints closer than
        // that may show the same scale without the ring having stopped.
        const qint64 now = sinceFirst_.elapsed();
        if (!scales_.empty() && now - lastSample_ < 2) return false;
        lastSample_ = now;
        scales_.push_back(dot_.ringScale());
        return false;
    }

private:
    const StatusDot& dot_;
    QElapsedTimer sinceFirst_;
    qint64 lastSample_ = 0;
    std::vector<double> scales_;
};

std::string text(int characters) {
    std::string result;
    while (static_cast<int>(result.size()) < characters) result += "Offer a pilot. ";
    result.resize(characters);
    return result;
}

}  // namespace

TEST(LiveAssistOverlay, HeaderAndEmptyStateFollowTheService) {
    Overlay overlay;
    overlay.open();
    EXPECT_TRUE(overlay.view->showsEmptyState());
    EXPECT_EQ(overlay.view->emptySymbol().name(), "waveform.slash");
    EXPECT_EQ(overlay.view->emptySymbol().color(), liveassist_style::secondary());
    EXPECT_EQ(overlay.view->emptyText(), "No active meeting");
    EXPECT_FALSE(overlay.view->statusDot().isActive());
    EXPECT_FALSE(overlay.view->showsProgress());
    screenshot(*overlay.view, "LiveAssistOverlay-inactive");

    overlay.service.active_ = true;
    EXPECT_EQ(overlay.view->emptySymbol().name(), "waveform");
    EXPECT_EQ(overlay.view->emptySymbol().color(), overlay_style::withOpacity(standardColor(StandardColor::blue), 0.6));
    EXPECT_EQ(overlay.view->emptyText(), "Listening to call…");
    EXPECT_TRUE(overlay.view->statusDot().isActive());
    EXPECT_EQ(overlay.view->statusDot().ringScale(), 1.0);
    screenshot(*overlay.view, "LiveAssistOverlay-listening");

    const RingFrames frames(overlay.view->statusDot());
    overlay.service.loading_ = true;
    EXPECT_TRUE(overlay.view->showsProgress());
    // The ring breathes out from 1 and back: followed frame by frame over its
    // first breath out, until it turns back (or never grows), it has grown
    // past 1 and no further than 1.4. The first frame alone comes while it
    // has barely begun to grow, whatever its width at the turn.
    ASSERT_TRUE(waitUntil([&] { return frames.stoppedGrowing(); })) << frames.described();
    EXPECT_GT(frames.widest(), 1.0) << frames.described();
    EXPECT_LE(frames.widest(), 1.4) << frames.described();
    screenshot(*overlay.view, "LiveAssistOverlay-loading");
    overlay.service.loading_ = false;
    EXPECT_FALSE(overlay.view->showsProgress());
    EXPECT_EQ(overlay.view->statusDot().ringScale(), 1.0);

    overlay.view->close();
    EXPECT_EQ(overlay.closes, 1);
}

// The ring breathes while a request is out only when the overlay is on
// screen: closed during a meeting, it does not wake the application.
TEST(LiveAssistOverlay, TheRingBreathesOnlyWhileTheOverlayIsOnScreen) {
    Overlay overlay;
    overlay.service.active_ = true;
    overlay.service.loading_ = true;
    overlay.open();
    const auto& dot = overlay.view->statusDot();
    EXPECT_TRUE(dot.isBreathing());
    overlay.view->hide();
    EXPECT_FALSE(dot.isBreathing()) << "closed";
    overlay.view->show();
    EXPECT_TRUE(dot.isBreathing()) << "shown again";
    overlay.view->showMinimized();
    EXPECT_FALSE(dot.isBreathing()) << "minimised";
    overlay.view->showNormal();
    overlay.service.loading_ = false;
    EXPECT_FALSE(dot.isBreathing()) << "answered";
}

// The empty state's symbol draws its sweep only while it can be seen, and
// stays still when its window comes back minimised.
TEST(LiveAssistOverlay, TheEmptySymbolPulsesOnlyWhileOnScreen) {
    Overlay overlay;
    overlay.open();
    const auto& symbol = overlay.view->emptySymbol();
    ASSERT_TRUE(symbol.isVisible());
    EXPECT_TRUE(symbol.isPulsing());
    overlay.view->hide();
    EXPECT_FALSE(symbol.isPulsing()) << "closed";
    overlay.view->showMinimized();
    settle();
    EXPECT_FALSE(symbol.isPulsing()) << "shown minimised";
    overlay.view->showNormal();
    settle();
    EXPECT_TRUE(symbol.isPulsing()) << "shown again";
}

TEST(LiveAssistOverlay, CardsShowKindMeterFoldingAndSource) {
    Overlay overlay;
    overlay.service.active_ = true;
    overlay.service.insert(makeItem("whatever", text(120), "web", 0.2));
    overlay.service.insert(makeItem("objection", text(400), "kb", 0.5));
    overlay.service.insert(makeItem("competitor", "They use a rival product", "ai", 1.0 / 3));
    overlay.service.insert(makeItem("answer", "Point to the audit log", "ai", 0.7));
    overlay.service.insert(makeItem("suggestion", text(121), "ai", 0));
    overlay.open();
    auto cards = overlay.view->cards();
    ASSERT_EQ(cards.size(), 5u);
    EXPECT_EQ(cards[0]->litBars(), 0);
    ASSERT_NE(cards[0]->moreButton(), nullptr);
    cards.erase(cards.begin());
    EXPECT_EQ(cards[0]->litBars(), 3);
    EXPECT_EQ(cards[0]->accent(), standardColor(StandardColor::blue));
    EXPECT_EQ(cards[1]->litBars(), 1);
    EXPECT_EQ(cards[1]->accent(), standardColor(StandardColor::orange));
    EXPECT_EQ(cards[2]->typeText(), "OBJECTION");
    EXPECT_EQ(cards[2]->accent(), standardColor(StandardColor::red));
    EXPECT_EQ(cards[2]->litBars(), 2);
    ASSERT_NE(cards[2]->moreButton(), nullptr);
    EXPECT_EQ(cards[3]->typeText(), "NOTE");
    EXPECT_EQ(cards[3]->accent(), standardColor(StandardColor::purple));
    EXPECT_EQ(cards[3]->moreButton(), nullptr);
    EXPECT_EQ(cards[2]->content().visibleLines().size(), LiveAssistCard::contentLines);
    screenshot(*overlay.view, "LiveAssistOverlay-cards");

    cards[2]->moreButton()->click();
    EXPECT_EQ(cards[2]->moreButton()->title(), "Less");
    settle();
    EXPECT_GT(cards[2]->content().visibleLines().size(), LiveAssistCard::contentLines);
    screenshot(*overlay.view, "LiveAssistOverlay-expanded");

    overlay.clipboard.setText("older");
    cards[1]->copy();
    EXPECT_EQ(overlay.clipboard.text(), "They use a rival product");
    EXPECT_EQ(overlay.view->cards().size(), 5u);

    // Unfolding a card grows the overlay while its list is below the limit.
    Overlay single;
    single.service.insert(makeItem("answer", text(400)));
    single.open();
    const int foldedHeight = single.view->height();
    single.view->cards().front()->setExpanded(true);
    settle();
    EXPECT_GT(single.view->height(), foldedHeight);
}

TEST(LiveAssistOverlay, AListTallerThanItsLimitScrollsWithinIt) {
    Overlay overlay;
    overlay.service.active_ = true;
    for (int i = 0; i < 10; ++i) overlay.service.insert(makeItem(i % 2 ? "answer" : "suggestion", text(100 + i)));
    overlay.open();
    QScrollArea& list = overlay.view->cardList();
    EXPECT_EQ(list.height(), LiveAssistOverlay::maximumListHeight);
    EXPECT_GT(list.verticalScrollBar()->maximum(), 0);
    EXPECT_LE(overlay.view->height(), 60 + LiveAssistOverlay::maximumListHeight);
    EXPECT_EQ(overlay.view->width(), LiveAssistOverlay::panelWidth);
    screenshot(*overlay.view, "LiveAssistOverlay-tall");
}

TEST(LiveAssistOverlay, DismissingTheOnlyCardRemovesTheItemEverywhere) {
    Overlay overlay;
    FakeMeeting meeting;
    meeting.say("Them", "Can we get a discount?");
    overlay.service.active_ = true;
    overlay.service.insert(makeItem("answer", "Offer the annual plan"));
    AskWrenlyTab ask(overlay.service, meeting, overlay.clipboard);
    NoteTab notes(meeting, overlay.service);
    overlay.open();
    ASSERT_EQ(overlay.view->cards().size(), 1u);
    ASSERT_EQ(ask.cards().size(), 1u);
    ASSERT_EQ(notes.entries().size(), 1u);

    overlay.view->cards().front()->dismiss();
    settle();
    EXPECT_TRUE(overlay.service.items_.get().empty());
    EXPECT_TRUE(overlay.view->showsEmptyState());
    EXPECT_TRUE(overlay.view->cards().empty());
    EXPECT_TRUE(ask.showsEmptyState());
    EXPECT_TRUE(notes.entries().empty());
    screenshot(*overlay.view, "LiveAssistOverlay-dismissed");
}

TEST(LiveAssistPanelController, ShowsANonActivatingWindowAtTheTopRightThatItsCloseButtonHides) {
    FakeLiveAssistService service;
    platform::QtClipboard clipboard;
    LiveAssistPanelController controller(service, clipboard);
    EXPECT_FALSE(controller.isVisible());
    controller.show();
    settle();
    ASSERT_TRUE(controller.isVisible());
    LiveAssistOverlay* overlay = controller.overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isWindow());
    EXPECT_TRUE(overlay->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_ShowWithoutActivating));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(overlay->width(), LiveAssistOverlay::panelWidth);
    EXPECT_EQ(overlay->geometry().right(), screen.right() - LiveAssistPanelController::screenMargin);
    EXPECT_EQ(overlay->y(), screen.top() + LiveAssistPanelController::screenMargin);

    // The window follows the list's height.
    const int emptyHeight = overlay->height();
    for (int i = 0; i < 3; ++i) service.insert(makeItem("answer", "Mention the free trial"));
    settle();
    EXPECT_GT(overlay->height(), emptyHeight);
    EXPECT_EQ(overlay->height(), overlay->sizeHint().height());

    overlay->close();
    EXPECT_FALSE(controller.isVisible());
    controller.show();
    EXPECT_TRUE(controller.isVisible());
}
