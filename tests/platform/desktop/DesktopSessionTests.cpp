// The X11 and AT-SPI layer against a real session: Xvfb with openbox, the
// accessibility bus and the GTK test window (scripts/lib/with-test-services).
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/DesktopError.h"
#include "platform/desktop/DesktopPermissions.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/X11ActivationWatcher.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/desktop/XKeyMonitor.h"
#include "platform/desktop/XKeySynthesizer.h"
#include "platform/foundation/ChildEnvironment.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/fixtures/desktop/UserKeyboard.h"
#include "tests/fixtures/desktop/XClientWindow.h"
#include "tests/support/ScratchFolder.h"

namespace platform {
namespace {

using testing::defaultWaitLimit;
using testing::TestWindow;
using testing::waitUntil;
using Kind = KeyEvent::Kind;

constexpr std::uint64_t kControlOption = kFlagControl | kFlagOption;

class RecordedEvents {
public:
    KeyMonitor::Handler handler() {
        return [this](const KeyEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        };
    }
    std::vector<KeyEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count(const KeyEvent& event) {
        const auto all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
    }

private:
    std::mutex mutex_;
    std::vector<KeyEvent> events_;
};

class DesktopSession : public ::testing::Test {
protected:
    void press(std::uint16_t keyCode, std::uint64_t flags) {
        ASSERT_TRUE(keys.postKey(keyCode, flags, true));
        ASSERT_TRUE(keys.postKey(keyCode, flags, false));
    }

    X11Workspace workspace;
    XKeySynthesizer keys{workspace};
};

// Whether the server holds `keysym` down, as every client sees it.
bool heldDown(unsigned long keysym) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no X display");
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const unsigned int keycode = XKeysymToKeycode(display, keysym);
    XCloseDisplay(display);
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

TEST(TestKeyboard, ReleasesTheKeysItStillHoldsWhenItGoes) {
    // A test that fails while it holds a key must not leave the key held for
    // the tests after it.
    {
        testing::UserKeyboard user;
        user.press(XK_Shift_R);
        ASSERT_TRUE(heldDown(XK_Shift_R));
    }
    EXPECT_FALSE(heldDown(XK_Shift_R));
}

TEST_F(DesktopSession, MonitorSeesSynthesisedKeysAndTheFnStandIn) {
    TestWindow window({.text = "Hello world"});
    ASSERT_TRUE(window.waitForLine("ready"));
    XKeyMonitor monitor;
    RecordedEvents recorded;
    monitor.setHandler(recorded.handler());

    testing::UserKeyboard user;
    user.chord({XK_Control_R});
    user.chord({XK_Control_L, XK_space});
    const KeyEvent fnDown{Kind::flagsChanged, keycode::function, kFlagFunction};
    const KeyEvent fnUp{Kind::flagsChanged, keycode::function, 0};
    const KeyEvent controlSpace{Kind::keyDown, keycode::space, kFlagControl};
    ASSERT_TRUE(waitUntil([&] { return recorded.count(controlSpace) == 1; }));
    EXPECT_EQ(recorded.count(fnDown), 1u);
    EXPECT_EQ(recorded.count(fnUp), 1u);
    EXPECT_TRUE(keys.isUsable());
}

TEST_F(DesktopSession, GrabbedCombinationsFireOnceAndNeverReachTheWindow) {
    TestWindow window({.text = "Hello world"});
    ASSERT_TRUE(window.waitForLine("ready"));
    XKeyMonitor monitor;
    RecordedEvents recorded;
    monitor.setHandler(recorded.handler());
    const std::vector<KeyCombination> grabs{{keycode::a, kControlOption}};
    ASSERT_TRUE(monitor.setGrabs(grabs));
    // Grabbing again replaces our own grabs instead of colliding with them,
    // while another client cannot take the same combination.
    ASSERT_TRUE(monitor.setGrabs(grabs));
    XKeyMonitor rival;
    EXPECT_FALSE(rival.setGrabs(grabs));

    press(keycode::a, kControlOption);
    press(keycode::m, kControlOption);
    ASSERT_TRUE(window.waitForLine("key:ctrl+alt+m"));
    ASSERT_TRUE(waitUntil([&] { return recorded.count({Kind::grabbedKeyDown, keycode::a, kControlOption}) == 1; }));
    EXPECT_EQ(recorded.count({Kind::keyDown, keycode::a, kControlOption}), 0u);
    EXPECT_EQ(recorded.count({Kind::keyDown, keycode::m, kControlOption}), 1u);
    EXPECT_FALSE(window.hasReported("key:ctrl+alt+a"));

    ASSERT_TRUE(monitor.setGrabs({}));
    press(keycode::a, kControlOption);
    ASSERT_TRUE(window.waitForLine("key:ctrl+alt+a"));
    EXPECT_EQ(recorded.count({Kind::grabbedKeyDown, keycode::a, kControlOption}), 1u);
}

TEST_F(DesktopSession, SynthesisedKeysCarryExactlyTheirOwnModifiers) {
    TestWindow window({.text = "Hello world"});
    ASSERT_TRUE(window.waitForLine("ready"));
    // Alt still held from a hot key must not turn Control+A into Control+Alt+A.
    testing::UserKeyboard user;
    user.press(XK_Alt_L);
    press(keycode::a, kFlagControl);
    user.release(XK_Alt_L);
    press(keycode::s, kFlagShift);
    ASSERT_TRUE(window.waitForLine("key:shift+s"));
    EXPECT_TRUE(window.hasReported("key:ctrl+a"));
    EXPECT_FALSE(window.hasReported("key:ctrl+alt+a"));
}

TEST_F(DesktopSession, PasteInATerminalAddsShift) {
    TestWindow window({.text = "Hello world"});
    ASSERT_TRUE(window.waitForLine("ready"));
    class TerminalInFront final : public Workspace {
    public:
        std::optional<RunningApplication> frontmostApplication() override {
            return RunningApplication{"org.gnome.Terminal", "Terminal", 1, 0};
        }
        std::vector<RunningApplication> runningApplications() override { return {}; }
        bool activate(const RunningApplication&) override { return false; }
    } terminal;
    XKeySynthesizer terminalKeys(terminal);
    ASSERT_TRUE(terminalKeys.postKey(keycode::v, kFlagCommand, true));
    ASSERT_TRUE(terminalKeys.postKey(keycode::v, kFlagCommand, false));
    press(keycode::v, kFlagCommand);
    ASSERT_TRUE(window.waitForLine("key:ctrl+v"));
    EXPECT_TRUE(window.hasReported("key:ctrl+shift+v"));
}

TEST_F(DesktopSession, WorkspaceNamesTheWindowInFront) {
    TestWindow window({.text = "Hello world"});
    ASSERT_TRUE(window.waitForLine("ready"));
    std::optional<RunningApplication> front;
    ASSERT_TRUE(waitUntil([&] {
        front = workspace.frontmostApplication();
        return front && front->processIdentifier == window.pid();
    }));
    EXPECT_EQ(front->bundleIdentifier, "text_window.py");
    EXPECT_TRUE(front->localizedName.has_value());
    const auto running = workspace.runningApplications();
    EXPECT_TRUE(std::any_of(running.begin(), running.end(),
                            [&](const RunningApplication& app) { return app.processIdentifier == window.pid(); }));
    EXPECT_TRUE(workspace.activate(*front));
}

// The test desktop's X server behind a display number of the test's own: a
// relay that passes everything on and counts the property requests (GetProperty)
// that name each window, so that a test sees what a client asks of the server.
class CountingDisplay {
public:
    CountingDisplay() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] != ':') throw std::runtime_error("no local X display");
        // The test desktop's server listens on its abstract socket alone.
        server_ = "/tmp/.X11-unix/X" + std::string(display + 1).substr(0, std::string(display + 1).find('.'));
        // Clients try the abstract socket of a display first: the first free
        // one from 500 up is ours.
        for (number_ = 500; number_ < 600; ++number_) {
            listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number_);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 4) == 0)
                break;
            ::close(listener_);
            listener_ = -1;
        }
        if (listener_ < 0) throw std::runtime_error("no free display number for the relay");
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        relay_ = std::thread([this] { relay(); });
    }
    ~CountingDisplay() {
        const auto woken = ::write(stop_[1], "x", 1);
        (void)woken;
        relay_.join();
        for (const auto& link : links_) {
            ::close(link.client);
            ::close(link.server);
        }
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    [[nodiscard]] std::string displayName() const { return ":" + std::to_string(number_); }
    // Runs `act` on the relay's thread when a client's next property request
    // comes, before the server gets it.
    void beforeNextPropertyRequest(std::function<void()> act) {
        std::lock_guard lock(mutex_);
        beforePropertyRequest_ = std::move(act);
    }
    // Cuts every connection through the relay, as a server that went away;
    // the clients' sockets are closed when it returns.
    void hangUp() {
        std::promise<void> done;
        auto cut = done.get_future();
        {
            std::lock_guard lock(mutex_);
            hungUp_ = std::move(done);
        }
        const auto woken = ::write(stop_[1], "h", 1);
        (void)woken;
        cut.wait();
    }
    [[nodiscard]] int propertyRequests(unsigned long window) {
        std::lock_guard lock(mutex_);
        return propertyRequests_[static_cast<std::uint32_t>(window)];
    }

private:
    struct Link {
        int client = -1;
        int server = -1;
        bool setUp = false;   // the connection's set-up has gone by
        bool closed = false;  // one side has hung up
        std::string pending;  // requests not yet whole
    };

    void relay() {
        for (;;) {
            std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& link : links_) {
                watched.push_back({link.client, POLLIN, 0});
                watched.push_back({link.server, POLLIN, 0});
            }
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;
            if (watched[0].revents != 0) {
                char command = 'x';
                if (::read(stop_[0], &command, 1) != 1 || command == 'x') return;
                for (const auto& link : links_) {
                    ::close(link.client);
                    ::close(link.server);
                }
                links_.clear();
                std::lock_guard lock(mutex_);
                hungUp_.set_value();
                continue;
            }
            if (watched[1].revents != 0) accept();
            for (std::size_t i = 0; i < links_.size(); ++i) {
                if (watched[2 + 2 * i].revents != 0 && !pass(links_[i], true)) links_[i].closed = true;
                if (watched[3 + 2 * i].revents != 0 && !pass(links_[i], false)) links_[i].closed = true;
            }
            std::erase_if(links_, [](const Link& link) {
                if (!link.closed) return false;
                ::close(link.client);
                ::close(link.server);
                return true;
            });
        }
    }

    void accept() {
        Link link;
        link.client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (link.client < 0) return;
        link.server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, server_.data(), server_.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + server_.size());
        if (::connect(link.server, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ::close(link.client);
            ::close(link.server);
            return;
        }
        links_.push_back(std::move(link));
    }

    // Passes on what one side sent; false once that side has hung up.
    bool pass(Link& link, bool fromClient) {
        char buffer[65536];
        const ssize_t got = ::read(fromClient ? link.client : link.server, buffer, sizeof buffer);
        if (got <= 0) return false;
        if (fromClient) {
            link.pending.append(buffer, static_cast<std::size_t>(got));
            count(link);
        }
        for (ssize_t sent = 0; sent < got;) {
            // A side may hang up while the other's bytes are on their way to
            // it: that ends the link, not (by SIGPIPE) the test's process.
            const ssize_t wrote = ::send(fromClient ? link.server : link.client, buffer + sent,
                                         static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (wrote <= 0) return false;
            sent += wrote;
        }
        return true;
    }

    // Little-endian clients only, as on this machine.
    static std::uint32_t number(const std::string& bytes, std::size_t at, std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return value;
    }

    void count(Link& link) {
        for (;;) {
            auto& bytes = link.pending;
            if (!link.setUp) {
                if (bytes.size() < 12) return;
                const auto padded = [](std::uint32_t n) { return (n + 3) / 4 * 4; };
                const std::size_t length = 12 + padded(number(bytes, 6, 2)) + padded(number(bytes, 8, 2));
                if (bytes.size() < length) return;
                bytes.erase(0, length);
                link.setUp = true;
                continue;
            }
            if (bytes.size() < 8) return;
            std::size_t length = 4 * number(bytes, 2, 2);
            if (length == 0) length = 4 * static_cast<std::size_t>(number(bytes, 4, 4));  // a big request
            if (bytes.size() < length) return;
            constexpr unsigned char getProperty = 20;
            if (static_cast<unsigned char>(bytes[0]) == getProperty) {
                std::function<void()> act;
                {
                    std::lock_guard lock(mutex_);
                    ++propertyRequests_[number(bytes, 4, 4)];
                    act = std::exchange(beforePropertyRequest_, nullptr);
                }
                if (act) act();
            }
            bytes.erase(0, length);
        }
    }

    std::string server_;
    int number_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::vector<Link> links_;  // the relay's thread's
    std::mutex mutex_;
    std::map<std::uint32_t, int> propertyRequests_;  // guarded by `mutex_`
    std::promise<void> hungUp_;                      // guarded by `mutex_`
    std::function<void()> beforePropertyRequest_;    // guarded by `mutex_`
    std::thread relay_;
};

// Meeting detection lists the applications every few seconds: a window
// whose identity has not changed is not asked about again, and one that
// changes, or goes, is seen at the next listing.
TEST_F(DesktopSession, TheWorkspaceAsksAboutAWindowAgainOnlyOnceItChanged) {
    CountingDisplay counting;
    X11Workspace watched(counting.displayName().c_str());
    testing::XClientWindow window({.wmClass = "before-change", .withProcess = false});
    const auto identity = [&]() -> std::optional<std::string> {
        for (const auto& app : watched.runningApplications())
            if (app.window == window.id()) return app.bundleIdentifier.value_or("");
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return identity() == "before-change"; }));
    const int asked = counting.propertyRequests(window.id());
    for (int listing = 0; listing < 3; ++listing) EXPECT_EQ(identity(), "before-change");
    EXPECT_EQ(counting.propertyRequests(window.id()), asked);

    window.setWmClass("after-change");
    EXPECT_TRUE(waitUntil([&] { return identity() == "after-change"; }));
    window.destroy();
    EXPECT_TRUE(waitUntil([&] { return !identity().has_value(); }));
}

// Whoever asks for the window in front has just been told of a change on a
// connection of their own: a change the server made before it answered which
// window is in front shows in that answer's identity, though its notice came
// only with the answer.
TEST_F(DesktopSession, TheWindowInFrontIsNamedAsItIsWhenAsked) {
    CountingDisplay counting;
    X11Workspace watched(counting.displayName().c_str());
    testing::XClientWindow window({.wmClass = "before-change", .withProcess = false});
    ASSERT_TRUE(waitUntil([&] {
        const auto front = watched.frontmostApplication();
        if (front && front->window == window.id()) return front->bundleIdentifier == "before-change";
        RunningApplication own;
        own.window = window.id();
        watched.activate(own);
        return false;
    }));
    counting.beforeNextPropertyRequest([&] { window.setWmClass("after-change"); });
    const auto front = watched.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->window, window.id());
    EXPECT_EQ(front->bundleIdentifier, "after-change");
}

// The workspace keeps what the server told it, so a connection that broke
// must not go on answering from what was kept.
TEST_F(DesktopSession, TheWorkspaceTellsOfALostConnection) {
    CountingDisplay counting;
    X11Workspace watched(counting.displayName().c_str());
    testing::XClientWindow window({.wmClass = "kept", .withProcess = false});
    ASSERT_TRUE(waitUntil([&] {
        const auto running = watched.runningApplications();
        return std::any_of(running.begin(), running.end(), [&](const auto& app) { return app.window == window.id(); });
    }));
    counting.hangUp();
    EXPECT_THROW((void)watched.runningApplications(), DesktopError);
    EXPECT_THROW((void)watched.frontmostApplication(), DesktopError);
    RunningApplication own;
    own.window = window.id();
    EXPECT_THROW((void)watched.windowTitles(own), DesktopError);
}

TEST_F(DesktopSession, ActivationsReportEachNewWindowInFrontWithItsIdentity) {
    static int argc = 1;
    static char name[] = "PlatformDesktopSessionTests";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);  // the watcher reads its connection in the event loop
    const auto pump = [] { QCoreApplication::processEvents(); };

    X11ActivationWatcher watcher(workspace);
    std::vector<std::optional<RunningApplication>> activated;
    auto subscription =
        watcher.observe([&](const std::optional<RunningApplication>& app) { activated.push_back(app); });

    TestWindow first({.text = "first"});
    ASSERT_TRUE(first.waitForLine("ready", defaultWaitLimit(), pump));
    ASSERT_TRUE(waitUntil(
        [&] { return !activated.empty() && activated.back() && activated.back()->processIdentifier == first.pid(); },
        defaultWaitLimit(), pump));
    const unsigned long firstWindow = activated.back()->window;

    // A window labelled with a desktop-file id is named by it.
    ASSERT_TRUE(setWindowDesktopFileId(firstWindow, "org.example.Labelled"));
    TestWindow second({.text = "second"});
    ASSERT_TRUE(second.waitForLine("ready", defaultWaitLimit(), pump));
    ASSERT_TRUE(waitUntil([&] { return activated.back() && activated.back()->processIdentifier == second.pid(); },
                          defaultWaitLimit(), pump));
    ASSERT_TRUE(workspace.activate(RunningApplication{std::nullopt, std::nullopt, first.pid(), firstWindow}));
    ASSERT_TRUE(waitUntil([&] { return activated.back() && activated.back()->window == firstWindow; },
                          defaultWaitLimit(), pump));
    EXPECT_EQ(activated.back()->bundleIdentifier, "org.example.Labelled");

    // Each change is reported once: no two reports in a row name the same window.
    for (std::size_t i = 1; i < activated.size(); ++i) {
        const auto window = [](const std::optional<RunningApplication>& app) { return app ? app->window : 0ul; };
        EXPECT_NE(window(activated[i]), window(activated[i - 1]));
    }
    subscription.cancel();
    const auto reports = activated.size();
    (void)workspace.activate(RunningApplication{std::nullopt, std::nullopt, second.pid(), 0});
    for (int i = 0; i < 20; ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(activated.size(), reports);
}

TEST_F(DesktopSession, AccessibilityReadsAndSplicesTheFocusedEntry) {
    TestWindow window({.text = "Hello world", .select = std::make_pair(6, 11)});
    ASSERT_TRUE(window.waitForLine("ready"));
    AtspiAccessibility accessibility(workspace);
    ASSERT_TRUE(accessibility.setEnabled(true));
    EXPECT_TRUE(accessibility.isEnabled());
    EXPECT_TRUE(accessibilityTrusted());

    std::unique_ptr<AccessibleElement> element;
    ASSERT_TRUE(waitUntil([&] { return (element = accessibility.focusedElement()) != nullptr; }));
    EXPECT_EQ(element->role(), role::textField);
    EXPECT_EQ(element->value(), "Hello world");
    EXPECT_EQ(element->selectedRange(), (TextRange{6, 5}));
    EXPECT_EQ(element->selectedText(), "world");
    ASSERT_TRUE(element->replaceSelectedText("there"));
    EXPECT_TRUE(window.waitForLine("text:Hello there"));
}

TEST(DesktopPermissions, AudioDevicesOfTheSessionOpen) {
    EXPECT_TRUE(microphoneAvailable());
    EXPECT_TRUE(screenRecordingAvailable());
}

TEST(DesktopPermissions, StartsTheFirstSettingsProgramThatExists) {
    EXPECT_FALSE(openFirstSettingsCommand({{"/nonexistent/settings", "panel"}}));
    EXPECT_TRUE(openFirstSettingsCommand({{"/nonexistent/settings"}, {"/bin/true", "universal-access"}}));
}

// A settings panel is the user's program: a variable that Wrenly set for
// itself alone reaches it as it was before.
TEST(DesktopPermissions, TheSettingsProgramGetsTheVariablesAsTheyWereBeforeWrenlySetThem) {
    setenv("WRENLY_TEST_GIVEN", "the user's", 1);
    setForThisProcessOnly("WRENLY_TEST_GIVEN", "own");
    const testsupport::ScratchFolder scratch("wrenly-panel");
    const auto recorded = scratch.path() / "recorded";
    const std::string part = recorded.string() + ".part";
    ASSERT_TRUE(openFirstSettingsCommand(
        {{"/bin/sh", "-c",
          "printf %s \"$WRENLY_TEST_GIVEN\" > '" + part + "' && mv '" + part + "' '" + recorded.string() + "'"}}));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(recorded); }));
    std::ifstream in(recorded);
    const std::string seen((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(seen, "the user's");
}

}  // namespace
}  // namespace platform
