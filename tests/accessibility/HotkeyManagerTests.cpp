// The gesture state machine, driven by a fake keyboard and virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accessibility/HotkeyManager.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/accessibility/FakeKeyMonitor.h"

namespace rilo {
namespace {

using platform::kFlagControl;
using platform::kFlagOption;
using platform::kFlagShift;
using platform::Seconds;
namespace keycode = platform::keycode;

constexpr std::uint64_t kControlOption = kFlagControl | kFlagOption;

class HotkeyManagerTest : public ::testing::Test {
protected:
    HotkeyManagerTest() : manager(monitor, scheduler, [this] { return trusted; }) {
        manager.onHotkeyDown = [this] { fired.push_back("down"); };
        manager.onHotkeyUp = [this] { fired.push_back("up"); };
        manager.onDictationToggle = [this] { fired.push_back("toggle"); };
        manager.onAskModeTriggered = [this] { fired.push_back("ask"); };
        manager.onScreenshotAsk = [this] { fired.push_back("screenshot"); };
        manager.fileLog = [this](const std::string& line) { fileLines.push_back(line); };
    }

    void wait(double seconds) { scheduler.advance(Seconds(seconds)); }

    platform::ManualScheduler scheduler;
    testing::FakeKeyMonitor monitor;
    bool trusted = true;
    HotkeyManager manager;
    std::vector<std::string> fired;
    std::vector<std::string> fileLines;
};

struct GestureCase {
    const char* name;
    std::vector<std::string> steps;  // "fn", "fn-up", "space", "wait:<s>"
    std::vector<std::string> expected;
};

void PrintTo(const GestureCase& c, std::ostream* os) {
    *os << c.name;
}

class GestureTable : public HotkeyManagerTest, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(GestureTable, FiresExactlyTheExpectedCallbacks) {
    manager.registerHotkeys(63, 0);
    for (const auto& step : GetParam().steps) {
        if (step == "fn") monitor.fnDown();
        if (step == "fn-up") monitor.fnUp();
        if (step == "space") monitor.spaceWithFn();
        if (step.starts_with("wait:")) wait(std::stod(step.substr(5)));
        scheduler.runPending();
    }
    wait(1.0);
    EXPECT_EQ(fired, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    HotkeyManager, GestureTable,
    ::testing::Values(
        GestureCase{"ShortTapStartsNothing", {"fn", "wait:0.1", "fn-up"}, {}},
        GestureCase{"HoldStartsAndReleaseStops", {"fn", "wait:0.2", "fn-up"}, {"down", "up"}},
        GestureCase{"SpaceSoonAfterFnOnlyToggles", {"fn", "wait:0.05", "space", "wait:0.3", "fn-up"}, {"toggle"}},
        GestureCase{"HoldThenSpaceStopsAndToggles", {"fn", "wait:0.2", "space", "fn-up"}, {"down", "up", "toggle"}},
        GestureCase{"SecondFnSpaceEndsTheToggle",
                    {"fn", "space", "fn-up", "wait:1", "fn", "space", "fn-up", "wait:1", "fn", "wait:0.2", "fn-up"},
                    {"toggle", "toggle", "down", "up"}},
        GestureCase{"FnAloneDuringToggleDoesNothing", {"fn", "space", "fn-up", "fn", "wait:0.5", "fn-up"}, {"toggle"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotkeyManagerTest, ControlOptionKeyStopsTheHoldWithoutFiring) {
    manager.registerHotkeys(63, 0);
    monitor.fnDown();
    wait(0.2);
    monitor.keyDown(6 /* Z */, kControlOption | platform::kFlagFunction);
    scheduler.runPending();
    monitor.fnUp();
    wait(1.0);
    EXPECT_EQ(fired, std::vector<std::string>{"down"});
}

TEST_F(HotkeyManagerTest, GrabsOnlyAssignedControlOptionLettersAndFiresThemOnce) {
    manager.registerHotkeys(63, 0);
    const std::vector<platform::KeyCombination> expectedGrabs{{keycode::a, kControlOption},
                                                              {keycode::s, kControlOption}};
    EXPECT_EQ(monitor.grabs, expectedGrabs);

    monitor.grabbedKeyDown(keycode::a, kControlOption);
    monitor.grabbedKeyDown(keycode::s, kControlOption);
    // Shift must be clear, and an unassigned letter stays with the application.
    monitor.keyDown(keycode::a, kControlOption | kFlagShift);
    monitor.keyDown(keycode::m, kControlOption);
    wait(0.5);
    EXPECT_EQ(fired, (std::vector<std::string>{"ask", "screenshot"}));
}

TEST_F(HotkeyManagerTest, WithoutGrabsKeyDownsStillFire) {
    monitor.grabsSucceed = false;
    manager.registerHotkeys(63, 0);
    EXPECT_TRUE(monitor.grabs.empty());
    monitor.keyDown(keycode::a, kControlOption);
    wait(0.5);
    EXPECT_EQ(fired, std::vector<std::string>{"ask"});
    EXPECT_EQ(fileLines, std::vector<std::string>{"[HotkeyManager] Registered hotkeys. CGEventTap=false, AX=true"});
}

TEST_F(HotkeyManagerTest, RegisteringTwiceLeavesOneRegistration) {
    manager.registerHotkeys(63, 0);
    manager.registerHotkeys(63, 0);
    EXPECT_TRUE(manager.isRegistered.get());
    EXPECT_EQ(monitor.grabs.size(), 2u);
    EXPECT_EQ(fileLines.size(), 2u);
    EXPECT_EQ(fileLines.back(), "[HotkeyManager] Registered hotkeys. CGEventTap=true, AX=true");

    monitor.grabbedKeyDown(keycode::a, kControlOption);
    wait(0.5);
    monitor.fnDown();
    wait(0.2);
    monitor.fnUp();
    wait(0.5);
    EXPECT_EQ(fired, (std::vector<std::string>{"ask", "down", "up"}));
}

TEST_F(HotkeyManagerTest, UnregisterReleasesEverythingAndDropsQueuedEvents) {
    manager.registerHotkeys(63, 0);
    monitor.fnDown();  // queued for the main thread, not yet handled
    monitor.grabbedKeyDown(keycode::a, kControlOption);
    manager.unregister();
    wait(1.0);
    EXPECT_FALSE(manager.isRegistered.get());
    EXPECT_FALSE(monitor.hasHandler());
    EXPECT_TRUE(monitor.grabs.empty());
    EXPECT_TRUE(fired.empty());
}

TEST_F(HotkeyManagerTest, PendingHoldNeverFiresAfterTheManagerIsGone) {
    std::vector<std::string> late;
    {
        HotkeyManager shortLived(monitor, scheduler);
        shortLived.onHotkeyDown = [&] { late.push_back("down"); };
        shortLived.registerHotkeys(63, 0);
        monitor.fnDown();
        scheduler.runPending();
    }
    wait(1.0);
    EXPECT_TRUE(late.empty());
}

TEST_F(HotkeyManagerTest, ClearToggleModeLetsFnHoldAgain) {
    manager.registerHotkeys(63, 0);
    monitor.fnDown();
    monitor.spaceWithFn();
    monitor.fnUp();
    wait(0.5);
    manager.clearToggleMode();
    monitor.fnDown();
    wait(0.2);
    monitor.fnUp();
    wait(0.5);
    EXPECT_EQ(fired, (std::vector<std::string>{"toggle", "down", "up"}));
}

}  // namespace
}  // namespace rilo
