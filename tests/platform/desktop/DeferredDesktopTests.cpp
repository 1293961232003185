// The desktop services opened on first use: nothing is made (no connection
// opened) before a use or open(), each is made once even when several
// threads need it at once, a key handler set early reaches the monitor when
// it is made, and a factory that fails is not tried again: open() reports its
// error each time, and every other use answers "unavailable" without throwing.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/desktop/DeferredDesktop.h"
#include "platform/desktop/DesktopError.h"

using namespace platform;

namespace {

struct FakeWorkspace final : Workspace {
    std::optional<RunningApplication> frontmostApplication() override {
        return RunningApplication{"org.example.Front", "Front", 7, 1};
    }
    std::vector<RunningApplication> runningApplications() override { return {}; }
    bool activate(const RunningApplication&) override { return true; }
};

struct FakeKeyMonitor final : KeyMonitor {
    Handler handler;
    void setHandler(Handler h) override { handler = std::move(h); }
    bool setGrabs(const std::vector<KeyCombination>&) override { return true; }
};

}  // namespace

TEST(DeferredDesktop, MakesEachServiceOnceAtItsFirstUseFromAnyThread) {
    std::atomic<int> made = 0;
    DeferredWorkspace workspace([&] {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow connection
        return std::make_unique<FakeWorkspace>();
    });
    EXPECT_EQ(made, 0);
    std::vector<std::thread> users;
    std::atomic<int> answered = 0;
    for (int i = 0; i < 4; ++i)
        users.emplace_back([&] {
            if (workspace.frontmostApplication()) ++answered;
        });
    for (auto& user : users) user.join();
    workspace.open();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(answered, 4);
}

TEST(DeferredDesktop, AKeyHandlerSetBeforeTheMonitorExistsReachesItWhenItIsMade) {
    FakeKeyMonitor* real = nullptr;
    DeferredKeyMonitor monitor([&] {
        auto made = std::make_unique<FakeKeyMonitor>();
        real = made.get();
        return made;
    });
    std::vector<KeyEvent> seen;
    monitor.setHandler([&](const KeyEvent& event) { seen.push_back(event); });
    EXPECT_EQ(real, nullptr) << "setting a handler opens nothing";

    monitor.open();
    ASSERT_NE(real, nullptr);
    ASSERT_TRUE(real->handler);
    real->handler({KeyEvent::Kind::keyDown, 49, 0});
    EXPECT_EQ(seen.size(), 1u);

    // Once made, a handler goes straight to it.
    monitor.setHandler(nullptr);
    EXPECT_FALSE(real->handler);
}

TEST(DeferredDesktop, AFactoryThatFailsLeavesTheServiceUnavailableWithoutThrowingAgain) {
    int attempts = 0;
    const auto noXInput = [&attempts]() -> std::nullptr_t {
        ++attempts;
        throw DesktopError("The X server has no XInput 2.2");
    };
    DeferredWorkspace workspace([&]() -> std::unique_ptr<Workspace> { return noXInput(); });
    DeferredKeySynthesizer keys([&]() -> std::unique_ptr<KeySynthesizer> { return noXInput(); });
    DeferredKeyMonitor monitor([&]() -> std::unique_ptr<KeyMonitor> { return noXInput(); });
    DeferredActivationWatcher activations([&]() -> std::unique_ptr<ActivationWatcher> { return noXInput(); });

    // The owner hears why, each time it opens one.
    for (int round = 0; round < 2; ++round) {
        EXPECT_THROW(workspace.open(), DesktopError);
        EXPECT_THROW(keys.open(), DesktopError);
        EXPECT_THROW(monitor.open(), DesktopError);
        EXPECT_THROW(activations.open(), DesktopError);
    }
    // Everyone else, on any thread, finds nothing there.
    std::thread([&] {
        EXPECT_NO_THROW({
            EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
            EXPECT_TRUE(workspace.runningApplications().empty());
            EXPECT_FALSE(workspace.activate(RunningApplication{"org.example.Front", "Front", 7, 1}));
            EXPECT_TRUE(workspace.windowTitles(RunningApplication{}).empty());
            EXPECT_FALSE(keys.isUsable());
            EXPECT_FALSE(keys.postKey(9, 0, true));
            monitor.setHandler([](const KeyEvent&) {});
            EXPECT_FALSE(monitor.setGrabs({{0, 0}}));
            EXPECT_FALSE(monitor.setGrabs({}));
            monitor.setHandler(nullptr);
            int seen = 0;
            const Subscription subscription = activations.observe([&](const auto&) { ++seen; });
            EXPECT_EQ(seen, 0);
        });
    }).join();
    EXPECT_EQ(attempts, 4) << "each factory runs once";
}
