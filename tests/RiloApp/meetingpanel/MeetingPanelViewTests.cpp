// The meeting panel's view rendered offscreen: its controls, the menu, the
// tabs and the transcript, with a screenshot of each state in
// <build>/screenshots/ for review.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include "PanelFakes.h"
#include "RiloApp/meetingpanel/MeetingPanelMenu.h"
#include "RiloApp/meetingpanel/MeetingPanelView.h"
#include "RiloApp/meetingpanel/TranscriptTab.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/RiloApp/WrappedLabels.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;

namespace {

void save(const QImage& image, const QString& state) {
    const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + "/MeetingPanelView-" + state + ".png"));
}

void clickAt(QWidget& view, QPointF position) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, position, view.mapToGlobal(position), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }
}

struct PanelView {
    testsupport::PanelMeetingManager meetings;
    testsupport::EmptyLiveAssist liveAssist;
    platform::ManualScheduler scheduler;
    MeetingPanelState state;
    double random = 1.0;
    MeetingPanelModel model{meetings, scheduler, [this] { return random; }};
    int closes = 0, stops = 0;
    std::vector<bool> resizes;
    std::function<void()> onStop;
    MeetingPanelView view{model, liveAssist, state, [this] { ++closes; },
                          [this] {
                              ++stops;
                              if (onStop) onStop();
                          }};

    PanelView() {
        state.onExpandedChanged = [this](bool expanded) {
            resizes.push_back(expanded);
            view.resize(MeetingPanelView::width, expanded ? 520 : MeetingPanelView::toolbarHeight);
        };
        view.show();
        settle();
    }
    void settle() {
        scheduler.runPending();
        QCoreApplication::processEvents();
    }
    void expandOnTab(PanelTab tab) {
        if (!state.isExpanded.get()) clickAt(view, view.assistantControlRect().center());
        clickAt(view, view.tabRect(tab).center());
        settle();
    }
    QImage shot(const QString& name) {
        settle();
        QImage image = view.grab().toImage();
        save(image, name);
        testsupport::expectWrappedLabelsUncut(view, "MeetingPanelView-" + name.toStdString());
        return image;
    }
};

}  // namespace

TEST(MeetingPanelView, ToolbarShowsTimeAndLevelsAndStops) {
    PanelView panel;
    panel.meetings.duration = 754;
    panel.meetings.publish();
    panel.shot("collapsed");
    EXPECT_EQ(panel.view.drawnLevelBars(), std::vector<double>(4, 3.0));

    panel.meetings.micLevel = 0.8f;
    panel.meetings.publish();
    panel.shot("collapsed-level");
    EXPECT_EQ(panel.view.drawnLevelBars(), std::vector<double>(4, 3 + 12 * double(0.8f)));

    clickAt(panel.view, panel.view.stopControlRect().center());
    EXPECT_EQ(panel.stops, 1);
    EXPECT_EQ(panel.closes, 0);
    EXPECT_TRUE(panel.view.closeControlRect().isEmpty()) << "no close control while collapsed";
}

TEST(MeetingPanelView, UseWrenlyExpandsAndCollapsesThroughThePanelState) {
    PanelView panel;
    clickAt(panel.view, panel.view.assistantControlRect().center());
    EXPECT_TRUE(panel.state.isExpanded.get());
    panel.settle();
    EXPECT_EQ(panel.view.selectedTab(), PanelTab::askWrenly);
    EXPECT_FALSE(panel.view.tabRect(PanelTab::note).isEmpty());
    panel.shot("expanded");

    clickAt(panel.view, panel.view.tabRect(PanelTab::transcript).center());
    clickAt(panel.view, panel.view.assistantControlRect().center());
    EXPECT_EQ(panel.resizes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(panel.view.tabRect(PanelTab::note).isEmpty());
    // The selected tab survives collapsing.
    clickAt(panel.view, panel.view.assistantControlRect().center());
    EXPECT_EQ(panel.view.selectedTab(), PanelTab::transcript);

    clickAt(panel.view, panel.view.closeControlRect().center());
    EXPECT_EQ(panel.closes, 1);
    EXPECT_EQ(panel.stops, 0);
}

TEST(MeetingPanelView, MenuStopsOnlyFromItsStopRowAndAlwaysClosesFirst) {
    struct Case {
        MeetingPanelMenu::Row row;
        int stops;
    };
    for (const auto& c : {Case{MeetingPanelMenu::Row::stopRecording, 1}, Case{MeetingPanelMenu::Row::pauseRecording, 0},
                          Case{MeetingPanelMenu::Row::microphone, 0}}) {
        PanelView panel;
        std::vector<bool> menuOpenAtStop;
        panel.onStop = [&] { menuOpenAtStop.push_back(panel.view.isMenuOpen()); };
        clickAt(panel.view, panel.view.menuControlRect().center());
        ASSERT_TRUE(panel.view.isMenuOpen());
        MeetingPanelMenu& menu = *panel.view.menu();
        EXPECT_GE(menu.y(), panel.view.mapToGlobal(panel.view.menuControlRect().bottomLeft().toPoint()).y());
        if (c.row == MeetingPanelMenu::Row::stopRecording) {
            // The panel with its menu below the chevron, as the user sees them.
            QImage image(MeetingPanelView::width + 40, MeetingPanelView::toolbarHeight + menu.height() + 20,
                         QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(40, 44, 52));
            QPainter painter(&image);
            painter.drawImage(0, 0, panel.view.grab().toImage());
            painter.drawImage(panel.view.mapFromGlobal(menu.pos()), menu.grab().toImage());
            painter.end();
            save(image, "menuOpen");
        }
        clickAt(menu, menu.rowRect(c.row).center());
        EXPECT_FALSE(panel.view.isMenuOpen());
        EXPECT_EQ(panel.stops, c.stops);
        EXPECT_EQ(menuOpenAtStop, std::vector<bool>(static_cast<std::size_t>(c.stops), false));
    }
    // The chevron closes an open menu again, and so does hiding the panel.
    PanelView panel;
    clickAt(panel.view, panel.view.menuControlRect().center());
    clickAt(panel.view, panel.view.menuControlRect().center());
    EXPECT_FALSE(panel.view.isMenuOpen());
    clickAt(panel.view, panel.view.menuControlRect().center());
    ASSERT_TRUE(panel.view.isMenuOpen());
    panel.view.hide();
    EXPECT_FALSE(panel.view.menu()->isVisible());
    EXPECT_EQ(panel.stops, 0);
}

TEST(TranscriptTab, ShowsRowsInFullAndFollowsOnlyNewSegments) {
    PanelView panel;
    panel.expandOnTab(PanelTab::transcript);
    TranscriptTab& tab = panel.view.transcriptTab();
    ASSERT_TRUE(tab.isVisible());
    EXPECT_TRUE(tab.showsPlaceholder());
    panel.shot("transcriptEmpty");

    panel.meetings.add("You", "Shall we start with the quarterly numbers?", 2);
    panel.meetings.add("Them", "Yes, revenue is up <b>twelve</b> percent.", 64.5);
    panel.meetings.add("Speaker 3", "I have a question about hiring.", 3725);
    panel.settle();
    EXPECT_FALSE(tab.showsPlaceholder());
    ASSERT_EQ(tab.rowCount(), 3u);
    EXPECT_EQ(tab.row(1).content, "Yes, revenue is up <b>twelve</b> percent.");
    EXPECT_EQ(tab.row(2).time, "62:05");
    panel.shot("transcript");

    // A long text wraps onto many lines and is never cut off.
    const double oneLine = tab.rowRect(0).height();
    std::string longText;
    for (int i = 0; i < 40; ++i) longText += "and then we talked about it again ";
    panel.meetings.add("Them", longText + "Supercalifragilisticexpialidocious" + std::string(80, 'x'), 3800);
    panel.settle();
    EXPECT_GT(tab.rowRect(3).height(), 6 * (oneLine - 12));
    panel.shot("longText");

    for (int i = 0; i < 8; ++i) panel.meetings.add("You", "line " + std::to_string(i), 3900 + i);
    panel.settle();
    QScrollBar& bar = *tab.scrollArea().verticalScrollBar();
    bar.setValue(0);  // the user scrolled up

    panel.meetings.add("Them", "the eleventh segment and more", 4000);
    panel.settle();
    const int bottom = bar.maximum();
    EXPECT_GT(bottom, 0);
    EXPECT_EQ(tab.scrollTarget(), bottom);
    EXPECT_NEAR(tab.rowRect(tab.rowCount() - 1).bottom() + 14 - bottom, tab.scrollArea().viewport()->height(), 1);

    // The follow animation ends; then the user scrolls up again. It runs in
    // real time, which a busy machine can stretch past any fixed wait.
    const auto* follow = tab.findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(follow, nullptr);
    QElapsedTimer waited;
    waited.start();
    while (follow->state() != QAbstractAnimation::Stopped && waited.elapsed() < testsupport::hangBound().count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(follow->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(bar.value(), bottom);
    bar.setValue(0);
    panel.meetings.extendLast(" that grew");
    panel.settle();
    EXPECT_EQ(tab.scrollTarget(), 0) << "a growing segment does not move the list";
    EXPECT_EQ(tab.row(tab.rowCount() - 1).content, "the eleventh segment and more that grew");

    panel.meetings.clearTimeline();
    panel.settle();
    EXPECT_TRUE(tab.showsPlaceholder());
    EXPECT_EQ(tab.rowCount(), 0u);
}

TEST(MeetingPanelView, AskAndNoteTabsHostTheContentHandedIn) {
    PanelView panel;
    auto* note = new QWidget;
    panel.view.setTabContent(PanelTab::note, note);
    EXPECT_EQ(panel.view.tabContent(PanelTab::note), note);
    panel.expandOnTab(PanelTab::note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(panel.view.transcriptTab().isVisible());
}

namespace {

// The first accessible object under `root` named `name`, as a screen reader finds it.
QAccessibleInterface* accessibleNamed(QAccessibleInterface* root, const QString& name) {
    if (!root) return nullptr;
    if (root->text(QAccessible::Name) == name) return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (auto* found = accessibleNamed(root->child(i), name)) return found;
    return nullptr;
}

bool pressAccessible(QWidget& view, const QString& name) {
    auto* control = accessibleNamed(QAccessible::queryAccessibleInterface(&view), name);
    if (!control || control->state().invisible || !control->actionInterface()) return false;
    control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // A pressed button shows itself down for a moment before it clicks. Its
    // timer is due once the wait is over, and the last look runs it even when
    // the wait ended in a stretch the machine gave this program no time.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 250) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return true;
}

}  // namespace

TEST(MeetingPanelView, ScreenReadersPressThePaintedControlsAndReadTheTranscript) {
    PanelView panel;
    EXPECT_FALSE(pressAccessible(panel.view, "Transcript")) << "no tabs while collapsed";
    ASSERT_TRUE(pressAccessible(panel.view, "Use Wrenly"));
    panel.settle();
    EXPECT_TRUE(panel.state.isExpanded.get());

    ASSERT_TRUE(pressAccessible(panel.view, "Transcript"));
    EXPECT_EQ(panel.view.selectedTab(), PanelTab::transcript);
    // Each control lies where its painted self is, also after the bolder selected tab moved the others.
    auto* root = QAccessible::queryAccessibleInterface(&panel.view);
    const QPoint origin = panel.view.mapToGlobal(QPoint(0, 0));
    for (PanelTab tab : allCases<PanelTab>()) {
        auto* control =
            accessibleNamed(root, QString::fromUtf8(rawValue(tab).data(), static_cast<int>(rawValue(tab).size())));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->rect().translated(-origin), panel.view.tabRect(tab).toAlignedRect()) << rawValue(tab);
    }

    panel.meetings.add("You", "Shall we start?", 2);
    panel.meetings.add("Them", "Yes, revenue is up.", 5);
    panel.settle();
    EXPECT_NE(accessibleNamed(root, "You: Shall we start?\nThem: Yes, revenue is up."), nullptr);

    ASSERT_TRUE(pressAccessible(panel.view, "Stop"));
    EXPECT_EQ(panel.stops, 1);
    ASSERT_TRUE(pressAccessible(panel.view, "Close"));
    EXPECT_EQ(panel.closes, 1);
}
