// The hot-key manager and the text injector on a real X session with the
// accessibility bus and the GTK test window (scripts/lib/with-test-services).
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "accessibility/HotkeyManager.h"
#include "accessibility/TextInjector.h"
#include "core/RiloError.h"
#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/QtClipboard.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/desktop/XKeyMonitor.h"
#include "platform/desktop/XKeySynthesizer.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/fixtures/desktop/UserKeyboard.h"

namespace rilo {
namespace {

using platform::Seconds;
using platform::testing::defaultWaitLimit;
using platform::testing::TestWindow;
using platform::testing::TestWindowOptions;
using platform::testing::waitUntil;
namespace keycode = platform::keycode;

constexpr std::uint64_t kControlOption = platform::kFlagControl | platform::kFlagOption;

class DesktopIntegration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The clipboard is served over the X display, so Qt must talk to it.
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "RiloAccessibilitySessionTests";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    static void TearDownTestSuite() { application.reset(); }

    void pump() {
        QCoreApplication::processEvents();
        scheduler.runPending();
    }
    std::function<void()> pumper() {
        return [this] { pump(); };
    }

    static inline std::unique_ptr<QGuiApplication> application;
    platform::ManualScheduler scheduler;
    platform::X11Workspace workspace;
    platform::XKeySynthesizer keys{workspace};
};

TEST_F(DesktopIntegration, KeysReachTheManagerAndGrabbedCombinationsAreSwallowed) {
    TestWindow window({.text = "Hello world"});
    ASSERT_TRUE(window.waitForLine("ready"));
    platform::XKeyMonitor monitor;
    HotkeyManager manager(monitor, scheduler);
    std::vector<std::string> fired;
    manager.onHotkeyDown = [&] { fired.push_back("down"); };
    manager.onHotkeyUp = [&] { fired.push_back("up"); };
    manager.onDictationToggle = [&] { fired.push_back("toggle"); };
    manager.onAskModeTriggered = [&] { fired.push_back("ask"); };
    manager.registerHotkeys(keycode::function, 0);
    manager.registerHotkeys(keycode::function, 0);

    // Right Control held past the hold delay, then released.
    platform::testing::UserKeyboard user;
    user.press(XK_Control_R);
    ASSERT_TRUE(waitUntil([&] { return scheduler.pendingTimers() > 0; }, defaultWaitLimit(), pumper()));
    scheduler.advance(Seconds(0.2));
    EXPECT_EQ(fired, std::vector<std::string>{"down"});
    user.release(XK_Control_R);
    ASSERT_TRUE(waitUntil([&] { return fired.size() == 2; }, defaultWaitLimit(), pumper()));

    // Right Control with Space toggles.
    user.chord({XK_Control_R, XK_space});
    ASSERT_TRUE(waitUntil([&] { return fired.size() == 3; }, defaultWaitLimit(), pumper()));
    manager.clearToggleMode();

    // Control+Alt+A is grabbed: it fires once and the window never sees it;
    // Control+Alt+M, unassigned, goes to the window as usual.
    user.chord({XK_Control_L, XK_Alt_L, XK_a});
    user.chord({XK_Control_L, XK_Alt_L, XK_m});
    ASSERT_TRUE(window.waitForLine("key:ctrl+alt+m", defaultWaitLimit(), pumper()));
    // The grabbed key comes through the monitor's thread, the window's line
    // through the window's process: the key may reach the manager after it.
    EXPECT_TRUE(waitUntil([&] { return fired.size() >= 4; }, defaultWaitLimit(), pumper()));
    scheduler.advance(Seconds(1.0));
    EXPECT_EQ(fired, (std::vector<std::string>{"down", "up", "toggle", "ask"}));
    EXPECT_FALSE(window.hasReported("key:ctrl+alt+a"));

    manager.unregister();
    user.chord({XK_Control_L, XK_Alt_L, XK_a});
    ASSERT_TRUE(window.waitForLine("key:ctrl+alt+a", defaultWaitLimit(), pumper()));
    EXPECT_EQ(fired.size(), 4u);
}

TEST_F(DesktopIntegration, RightControlHeldForAClickStartsNoDictation) {
    platform::XKeyMonitor monitor;
    HotkeyManager manager(monitor, scheduler);
    std::vector<std::string> fired;
    manager.onHotkeyDown = [&] { fired.push_back("down"); };
    manager.onHotkeyUp = [&] { fired.push_back("up"); };
    manager.registerHotkeys(keycode::function, 0);
    const auto holdArmed = [&] { return scheduler.pendingTimers() > 0; };

    // Control+click held past the hold delay: the click ends the pending hold.
    platform::testing::UserKeyboard user;
    user.press(XK_Control_R);
    ASSERT_TRUE(waitUntil(holdArmed, defaultWaitLimit(), pumper()));
    user.click(1);
    ASSERT_TRUE(waitUntil([&] { return !holdArmed(); }, defaultWaitLimit(), pumper()));
    scheduler.advance(Seconds(0.2));
    user.release(XK_Control_R);

    // Held alone, the key still starts and stops a dictation.
    user.press(XK_Control_R);
    ASSERT_TRUE(waitUntil(holdArmed, defaultWaitLimit(), pumper()));
    scheduler.advance(Seconds(0.2));
    user.release(XK_Control_R);
    ASSERT_TRUE(waitUntil([&] { return fired.size() == 2; }, defaultWaitLimit(), pumper()));
    EXPECT_EQ(fired, (std::vector<std::string>{"down", "up"}));
}

TEST_F(DesktopIntegration, ACombinationHeldByAnotherClientStillFiresOnce) {
    TestWindow window({.text = "Hello world"});
    ASSERT_TRUE(window.waitForLine("ready"));
    platform::XKeyMonitor rival;
    ASSERT_TRUE(rival.setGrabs({{keycode::a, kControlOption}}));

    platform::XKeyMonitor monitor;
    HotkeyManager manager(monitor, scheduler, [] { return true; });
    int asks = 0;
    std::vector<std::string> fileLines;
    manager.onAskModeTriggered = [&] { ++asks; };
    manager.fileLog = [&](const std::string& line) { fileLines.push_back(line); };
    manager.registerHotkeys(keycode::function, 0);
    EXPECT_EQ(fileLines, std::vector<std::string>{"[HotkeyManager] Registered hotkeys. CGEventTap=false, AX=true"});

    platform::testing::UserKeyboard user;
    user.chord({XK_Control_L, XK_Alt_L, XK_a});
    ASSERT_TRUE(waitUntil([&] { return asks == 1; }, defaultWaitLimit(), pumper()));
    user.chord({XK_Control_L, XK_Alt_L, XK_m});
    ASSERT_TRUE(window.waitForLine("key:ctrl+alt+m", defaultWaitLimit(), pumper()));
    scheduler.advance(Seconds(1.0));
    EXPECT_EQ(asks, 1);
}

class InjectionIntoWindow : public DesktopIntegration {
protected:
    InjectionIntoWindow() : injector(accessibility, clipboard, keys, workspace, scheduler) {}

    platform::AtspiAccessibility accessibility{workspace};
    platform::QtClipboard clipboard;
    TextInjector injector;
};

TEST_F(InjectionIntoWindow, WritesAtTheSelectionAndAtTheCaretThroughAccessibility) {
    injector.requestAccessibilityPermission();
    ASSERT_TRUE(injector.hasAccessibilityPermission());
    struct Case {
        TestWindowOptions options;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{.text = "Hello world", .select = std::make_pair(6, 11)}, "text:Hello there"},
        {{.text = "Hello world", .caret = 11}, "text:Hello worldthere"},
    };
    for (const auto& c : cases) {
        TestWindow window(c.options);
        ASSERT_TRUE(window.waitForLine("ready"));
        ASSERT_TRUE(waitUntil([&] { return accessibility.focusedElement() != nullptr; }));
        EXPECT_NO_THROW(injector.injectText("there"));
        EXPECT_TRUE(window.waitForLine(c.expected)) << c.expected;
        EXPECT_EQ(injector.getFocusedAppContext().bundleIdentifier, "text_window.py");
    }
}

TEST_F(InjectionIntoWindow, PastesThroughTheClipboardWhenTheWindowIsNotAccessible) {
    injector.requestAccessibilityPermission();
    TestWindowOptions options{.text = "Hello world", .select = std::make_pair(6, 11), .clipboard = "previous"};
    options.accessible = false;
    TestWindow window(options);
    ASSERT_TRUE(window.waitForLine("ready"));
    ASSERT_TRUE(waitUntil([&] { return clipboard.text() == "previous"; }, defaultWaitLimit(), pumper()));

    EXPECT_THROW(injector.injectText("there"), RiloError);
    injector.injectViaClipboard("there");
    ASSERT_TRUE(window.waitForLine("text:Hello there", defaultWaitLimit(), pumper()));
    EXPECT_EQ(clipboard.text(), "there");

    scheduler.advance(Seconds(2.0));
    EXPECT_EQ(clipboard.text(), "previous");
}

TEST_F(InjectionIntoWindow, CopiesTheSelectionAndPressesReturn) {
    injector.requestAccessibilityPermission();
    TestWindow window({.text = "Hello world", .select = std::make_pair(6, 11)});
    ASSERT_TRUE(window.waitForLine("ready"));

    std::optional<std::string> captured = "not yet";
    injector.captureSelectedTextViaClipboard([&](std::optional<std::string> text) { captured = std::move(text); });
    // The window copies on the key-down; virtual time then lets go of the key
    // and reads the clipboard.
    ASSERT_TRUE(waitUntil([&] { return clipboard.text() == "world"; }, defaultWaitLimit(),
                          [] { QCoreApplication::processEvents(); }));
    scheduler.advance(Seconds(0.35));
    EXPECT_EQ(captured, "world");

    EXPECT_TRUE(injector.simulateEnter());
    EXPECT_TRUE(window.waitForLine("key:Return"));
}

}  // namespace
}  // namespace rilo
