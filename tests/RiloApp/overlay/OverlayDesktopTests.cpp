// The orb and the banner as real windows on the test X session with its
// window manager: kept above and on every desktop, never taking the focus
// from the application the user works in, and letting clicks through to it
// except where the orb offers "Stop".
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <source_location>

#include "RiloApp/overlay/FloatingIndicatorController.h"
#include "RiloApp/overlay/FloatingOrbView.h"
#include "RiloApp/overlay/QtIndicatorWindows.h"
#include "RiloApp/state/AppStateFixture.h"
#include "platform/desktop/X11Workspace.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/support/WaitUntil.h"
#include "tests/RiloApp/overlay/X11WindowObserver.h"

// Last: the X headers' macros (None, Bool, Status) clash with Qt's and gtest's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace rilo;
using platform::testing::TestWindow;
using platform::testing::waitUntil;
using testsupport::hangBound;
using Phase = AppState::Phase;

namespace {

// Hands out the Qt windows and keeps a look at them.
struct WatchedWindows final : IndicatorWindowFactory {
    QtIndicatorWindows real;
    QtIndicatorWindow* orb = nullptr;
    QtMeetingBannerWindow* banner = nullptr;

    std::unique_ptr<IndicatorWindow> makeOrbWindow(FloatingViewModel& model, std::function<void()> onStop) override {
        auto window = real.makeOrbWindow(model, std::move(onStop));
        orb = dynamic_cast<QtIndicatorWindow*>(window.get());
        return window;
    }
    std::unique_ptr<MeetingBannerWindow> makeMeetingBannerWindow() override {
        auto window = real.makeMeetingBannerWindow();
        banner = dynamic_cast<QtMeetingBannerWindow*>(window.get());
        return window;
    }
    std::optional<ScreenArea> mainScreen() override { return real.mainScreen(); }
};

using Observer = testsupport::X11WindowObserver;

struct Desktop {
    int argc = 1;
    char name[32] = "RiloAppOverlayDesktopTests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> qt;
    testsupport::AppStateFixture app;
    WatchedWindows windows;
    std::unique_ptr<FloatingIndicatorController> controller;
    Observer observer;

    Desktop() {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qt = std::make_unique<QApplication>(argc, argv);
        controller =
            std::make_unique<FloatingIndicatorController>(*app.state, app.scheduler, app.notifications, windows);
    }
    ~Desktop() {
        controller.reset();
        qt.reset();
    }
    static void pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
    void enter(Phase phase) {
        app.state->phase = phase;
        app.settle();
        pump();
    }
    // Whether `widget` comes up viewable, above and sticky; when it does not,
    // what the window manager says of it stands at the caller's line.
    bool shows(QWidget& widget, const std::source_location& where = std::source_location::current()) {
        const bool shown =
            waitUntil([&] { return observer.viewable(widget.winId()) && observer.aboveAndSticky(widget.winId()); },
                      hangBound(), pump, where);
        if (!shown) {
            std::string states;
            for (const auto& state : observer.states(widget.winId())) states += state + " ";
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << "not shown above and sticky: viewable " << observer.viewable(widget.winId()) << ", states " << states << ", desktop "
                          << observer.desktop(widget.winId()).value_or(0);
        }
        return shown;
    }
    // The whole screen as the user sees it, for review.
    static void screenshot(const QString& name) {
        waitUntil([] { return false; }, std::chrono::milliseconds(300), pump);  // let the paint land
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        EXPECT_TRUE(
            QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/FloatingIndicatorOnX11-" + name + ".png"));
    }
    static bool stillActive(const TestWindow& window) {
        const auto front = platform::X11Workspace().frontmostApplication();
        return front && front->processIdentifier == window.pid();
    }
};

}  // namespace

TEST(FloatingIndicatorOnX11, OrbLetsClicksThroughExceptOnStopAndKeepsTheFocusWhereItWas) {
    TestWindow window({.geometry = std::array<int, 4>{0, 0, 1280, 300}});
    ASSERT_TRUE(window.waitForLine("ready", hangBound()));
    Desktop desktop;

    desktop.enter(Phase::recording);
    ASSERT_NE(desktop.windows.orb, nullptr);
    QWidget& orb = desktop.windows.orb->widget();
    ASSERT_TRUE(desktop.shows(orb));
    EXPECT_TRUE(Desktop::stillActive(window));
    Desktop::screenshot("recording");

    const QPoint through = orb.mapToGlobal(QPoint(orb.width() / 2, 40));
    // The window manager's new frame around the orb takes clicks until it
    // has the orb's input shape too, a moment after the orb shows.
    ASSERT_TRUE(
        waitUntil([&] { return desktop.observer.topLevelAt(through) != desktop.observer.topLevelOf(orb.winId()); },
                  hangBound(), Desktop::pump))
        << "the orb's frame keeps the clicks at " << through.x() << "," << through.y();
    desktop.observer.click(through);
    EXPECT_TRUE(window.waitForLine("click:" + std::to_string(through.x()) + "," + std::to_string(through.y()),
                                   hangBound(), Desktop::pump))
        << "the click did not reach the window below";

    desktop.enter(Phase::meetingRecording);
    ASSERT_TRUE(desktop.shows(orb));
    const auto* view = dynamic_cast<FloatingOrbView*>(&orb);
    ASSERT_NE(view, nullptr);
    const QPoint stop = orb.mapToGlobal(view->stopButtonRect().center().toPoint());
    // The orb grows for the meeting and moves to stay centred; Qt says where
    // it will be before the window manager has put it there, and a click
    // that comes sooner lands elsewhere on the orb or beside it.
    const auto text = [](std::optional<QPoint> at) {
        return at ? std::to_string(at->x()) + "," + std::to_string(at->y()) : std::string("?");
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return desktop.observer.origin(orb.winId()) == orb.geometry().topLeft() &&
                   desktop.observer.uppermostAt(stop, orb.winId());
        },
        hangBound(), Desktop::pump))
        << "Qt has the orb at " << text(orb.geometry().topLeft()) << ", the X server at "
        << text(desktop.observer.origin(orb.winId())) << ", \"Stop\" at " << text(stop);
    const auto clicksBefore = window.lines().size();
    desktop.observer.click(stop);
    EXPECT_TRUE(waitUntil(
        [&] {
            desktop.app.settle();
            return desktop.app.meetings->stops == 1;
        },
        hangBound(), Desktop::pump));
    EXPECT_EQ(window.lines().size(), clicksBefore);
    EXPECT_TRUE(Desktop::stillActive(window));
    Desktop::screenshot("meetingRecording");
}

TEST(FloatingIndicatorOnX11, BannerStaysAboveOnEveryDesktopWithoutTakingTheFocus) {
    TestWindow window({.geometry = std::array<int, 4>{0, 0, 1280, 300}});
    ASSERT_TRUE(window.waitForLine("ready", hangBound()));
    Desktop desktop;

    desktop.app.meetings->app = "Zoom";
    desktop.enter(Phase::meetingDetected);
    ASSERT_NE(desktop.windows.banner, nullptr);
    ASSERT_TRUE(desktop.shows(desktop.windows.banner->widget()));
    EXPECT_TRUE(Desktop::stillActive(window));
    Desktop::screenshot("banner");

    // Shown a second time, after the window manager forgot the withdrawn
    // window's states.
    desktop.enter(Phase::idle);
    desktop.app.advance(0.3);
    ASSERT_TRUE(waitUntil([&] { return !desktop.observer.viewable(desktop.windows.banner->widget().winId()); },
                          hangBound(), Desktop::pump));
    desktop.enter(Phase::meetingDetected);
    EXPECT_TRUE(desktop.shows(desktop.windows.banner->widget()));
    EXPECT_TRUE(Desktop::stillActive(window));
}
