// The window hints on the test X session with its window manager: a window
// kept out of the taskbar before it is first shown and while it is shown, and
// put back, stays an ordinary window all along.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>

#include "platform/desktop/FloatingWindowHints.h"
#include "tests/RiloApp/overlay/X11WindowObserver.h"
#include "tests/fixtures/desktop/TestWindow.h"

// Last: the X headers' macros (None, Bool, Status) clash with Qt's and gtest's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using platform::testing::defaultWaitLimit;
using platform::testing::waitUntil;

std::string windowType(const testsupport::X11WindowObserver& observer, unsigned long window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string name;
    Display* display = observer.display;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM,
                           &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr && count > 0) {
        char* atomName = XGetAtomName(display, *reinterpret_cast<const Atom*>(data));
        name = atomName;
        XFree(atomName);
    }
    if (data != nullptr) XFree(data);
    return name;
}

TEST(WindowHintsOnX11, SkipTaskbarFollowsTheSwitchBeforeAndWhileTheWindowIsShown) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "PlatformDesktopWindowTests";
    char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    const testsupport::X11WindowObserver observer;
    const auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    const auto skipsTaskbar = [&](unsigned long window) {
        const auto states = observer.states(window);
        return std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR") != states.end();
    };

    QWidget window;
    window.resize(300, 200);
    const unsigned long id = window.winId();
    ASSERT_NE(platform::toolkitDisplay(), nullptr);

    // Withdrawn: the property the window manager reads when it maps the window.
    platform::setSkipTaskbar(platform::toolkitDisplay(), id, true);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return observer.viewable(id); }, defaultWaitLimit(), pump));
    EXPECT_TRUE(waitUntil([&] { return skipsTaskbar(id); }, defaultWaitLimit(), pump));

    // Shown: through the window manager, both ways.
    platform::setSkipTaskbar(platform::toolkitDisplay(), id, false);
    EXPECT_TRUE(waitUntil([&] { return !skipsTaskbar(id); }, defaultWaitLimit(), pump));
    platform::setSkipTaskbar(platform::toolkitDisplay(), id, true);
    EXPECT_TRUE(waitUntil([&] { return skipsTaskbar(id); }, defaultWaitLimit(), pump));

    EXPECT_EQ(windowType(observer, id), "_NET_WM_WINDOW_TYPE_NORMAL");
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool));
}

}  // namespace
