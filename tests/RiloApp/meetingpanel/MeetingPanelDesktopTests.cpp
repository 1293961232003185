// The meeting panel as a real window on the test X session with its window
// manager: kept above and on every desktop, never taking the focus from the
// application the user works in (neither when shown nor when clicked), and
// moved by dragging its background, after which it grows from its new top.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "PanelFakes.h"
#include "RiloApp/meetingpanel/MeetingPanelController.h"
#include "RiloApp/meetingpanel/MeetingPanelView.h"
#include "RiloApp/meetingpanel/QtMeetingPanelWindow.h"
#include "RiloApp/state/AppStateFixture.h"
#include "platform/desktop/X11Workspace.h"
#include "tests/RiloApp/overlay/X11WindowObserver.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;
using platform::testing::TestWindow;
using platform::testing::waitUntil;
using testsupport::hangBound;

namespace {

struct Desktop {
    int argc = 1;
    char name[32] = "RiloMeetingPanelDesktopTests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> qt;
    testsupport::AppStateFixture app{false};
    testsupport::PanelMeetingManager* meetings = nullptr;
    std::unique_ptr<QtMeetingPanelWindows> windows;
    std::unique_ptr<MeetingPanelController> controller;
    testsupport::X11WindowObserver observer;

    Desktop() {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qt = std::make_unique<QApplication>(argc, argv);
        auto owned = std::make_unique<testsupport::PanelMeetingManager>();
        meetings = owned.get();
        app.meetingManager = std::move(owned);
        app.liveAssistFactory = [](MeetingManagerProtocol&, WebServicePort&) {
            return std::make_unique<testsupport::EmptyLiveAssist>();
        };
        app.state = app.make();
        app.state->initialize();
        app.settle();
        windows = std::make_unique<QtMeetingPanelWindows>(app.scheduler);
        controller = std::make_unique<MeetingPanelController>(*app.state, app.scheduler, *windows);
        controller->setup();
    }
    ~Desktop() {
        controller.reset();
        windows.reset();
        qt.reset();
    }
    static void pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
    void settle() {
        app.settle();
        pump();
    }
    QWidget& panel() { return windows->lastPanel()->widget(); }
    MeetingPanelView& view() { return windows->lastPanel()->view(); }
    bool shows() {
        const auto window = panel().winId();
        return waitUntil(
            [&] {
                settle();
                return observer.viewable(window) && observer.aboveAndSticky(window) &&
                       observer.uppermostAt(background(), window);
            },
            hangBound(), pump);
    }
    // Waits for the animation to settle the window, and for the window
    // manager to have put it where Qt says it is.
    bool framed(const std::function<bool(QRect)>& condition) {
        return waitUntil(
            [&] {
                return !windows->lastPanel()->isAnimating() && condition(panel().geometry()) &&
                       observer.origin(panel().winId()) == panel().geometry().topLeft();
            },
            hangBound(), pump);
    }
    QPoint onScreen(QPointF inView) { return view().mapToGlobal(inView.toPoint()); }
    // A point of the toolbar's background, which moves the panel.
    QPoint background() { return onScreen(QPointF(400, MeetingPanelView::toolbarHeight / 2.0)); }
    // Where Qt and the X server have the panel, for a failure to explain itself.
    std::string whereabouts() {
        const auto text = [](std::optional<QPoint> at) {
            return at ? std::to_string(at->x()) + "," + std::to_string(at->y()) : std::string("?");
        };
        return "Qt has it at " + text(panel().geometry().topLeft()) + ", the X server at " +
               text(observer.origin(panel().winId()));
    }
    static bool stillActive(const TestWindow& window) {
        const auto front = platform::X11Workspace().frontmostApplication();
        return front && front->processIdentifier == window.pid();
    }
    static void screenshot(const QString& name) {
        waitUntil([] { return false; }, std::chrono::milliseconds(300), pump);  // let the paint land
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        EXPECT_TRUE(
            QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/MeetingPanelOnX11-" + name + ".png"));
    }
};

}  // namespace

TEST(MeetingPanelOnX11, ShowsAboveOnEveryDesktopAndClicksLeaveTheFocusWhereItWas) {
    TestWindow window({.geometry = std::array<int, 4>{0, 0, 1280, 700}});
    ASSERT_TRUE(window.waitForLine("ready", hangBound()));
    Desktop desktop;

    desktop.meetings->phase_ = MeetingPhase::recording;
    desktop.meetings->duration = 754;
    desktop.meetings->micLevel = 0.6f;
    desktop.meetings->publish();
    ASSERT_TRUE(desktop.shows());
    EXPECT_TRUE(Desktop::stillActive(window));

    // Its background, then "Use Wrenly".
    desktop.observer.click(desktop.background());
    desktop.observer.click(desktop.onScreen(desktop.view().assistantControlRect().center()));
    ASSERT_TRUE(desktop.framed([](QRect frame) { return frame.height() == MeetingPanelController::expandedHeight; }));
    EXPECT_TRUE(Desktop::stillActive(window));
    Desktop::screenshot("expanded");

    desktop.observer.click(desktop.onScreen(desktop.view().closeControlRect().center()));
    EXPECT_TRUE(
        waitUntil([&] { return !desktop.observer.viewable(desktop.panel().winId()); }, hangBound(), Desktop::pump));
    // The next recording brings it back, collapsed, above and sticky again.
    desktop.meetings->phase_ = MeetingPhase::recording;
    ASSERT_TRUE(desktop.shows());
    EXPECT_TRUE(desktop.framed([](QRect frame) { return frame.height() == MeetingPanelController::collapsedHeight; }));
    EXPECT_TRUE(Desktop::stillActive(window));
}

TEST(MeetingPanelOnX11, DraggingMovesItAndExpandingKeepsTheNewTopEdge) {
    TestWindow window({.geometry = std::array<int, 4>{0, 0, 1280, 700}});
    ASSERT_TRUE(window.waitForLine("ready", hangBound()));
    Desktop desktop;
    desktop.meetings->phase_ = MeetingPhase::recording;
    ASSERT_TRUE(desktop.shows());
    const QRect before = desktop.panel().geometry();

    const QPoint grab = desktop.background();
    const std::string beforeDrag = desktop.whereabouts() + (desktop.observer.uppermostAt(grab, desktop.panel().winId())
                                                                ? ", the press point on the panel"
                                                                : ", the press point not on the panel");
    desktop.observer.drag(grab, grab + QPoint(-150, 200));
    ASSERT_TRUE(desktop.framed([&](QRect frame) { return frame.top() >= before.top() + 150; }))
        << "the panel did not follow the drag: " << desktop.whereabouts() << " (before the drag: " << beforeDrag << ")";
    const QRect moved = desktop.panel().geometry();
    EXPECT_LT(moved.left(), before.left() - 100);

    desktop.observer.click(desktop.onScreen(desktop.view().assistantControlRect().center()));
    ASSERT_TRUE(desktop.framed([](QRect frame) { return frame.height() == MeetingPanelController::expandedHeight; }));
    EXPECT_EQ(desktop.panel().geometry().top(), moved.top());
    EXPECT_EQ(desktop.panel().geometry().left(), moved.left());
    EXPECT_TRUE(Desktop::stillActive(window));
    Desktop::screenshot("dragged");
}
