// The onboarding on the test desktop's real parts: the X key monitor sees the
// right Control key held and let go through XTest, the practice's own
// recorder hears espeak-ng speech played into the virtual microphone, the
// platform recogniser transcribes it; and the permission checks answer for
// the test session's audio devices, speech model and accessibility bus.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "RiloApp/onboarding/DesktopOnboarding.h"
#include "RiloApp/onboarding/DesktopPermissionProvider.h"
#include "platform/desktop/AtspiAccessibility.h"
#include "tests/RiloApp/state/RealTimeLoop.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/fixtures/desktop/UserKeyboard.h"

namespace rilo {
namespace {

using namespace std::chrono_literals;

struct RecordingAlerts final : platform::AlertPresenter {
    std::vector<platform::Alert> shown;
    int run(const platform::Alert& alert) override {
        shown.push_back(alert);
        return 0;
    }
};

TEST(DesktopOnboarding, PractiseOnTheHeldKeyEndsWithTheSpokenText) {
    testaudio::ScratchFolder scratch;
    const auto speech = testaudio::makeSpeech(scratch.path(), "practice", "please send the report to the team today");

    platform::ManualScheduler scheduler;
    testsupport::RealTimeLoop loop{scheduler};
    auto manager = makeDesktopDictationManager(scheduler);
    manager->setupSpeech();
    ASSERT_TRUE(loop.pumpUntil([&] { return manager->status.get() != DictationStatus::settingUp(); }, 20s));
    ASSERT_EQ(manager->status.get(), DictationStatus::ready()) << "the platform recogniser needs its en-us model";
    manager->startListeningForHotkey();

    platform::testing::UserKeyboard keyboard;
    keyboard.press(XK_Control_R);
    ASSERT_TRUE(loop.pumpUntil([&] { return manager->audioRecorder().isRecording(); }, 5s));
    EXPECT_EQ(manager->status.get(), DictationStatus::recording());
    loop.pumpFor(300ms);
    const pid_t player = testaudio::spawn({"paplay", "--device=mic_sink", speech.string()});
    ASSERT_TRUE(loop.pumpUntil(
        [&] {
            int status = 0;
            return waitpid(player, &status, WNOHANG) == player;
        },
        20s));
    loop.pumpFor(500ms);
    keyboard.release(XK_Control_R);

    ASSERT_TRUE(loop.pumpUntil([&] { return manager->status.get().kind() == DictationStatus::Kind::done; }, 60s))
        << "status " << manager->status.get();
    EXPECT_FALSE(manager->status.get().text().empty());
    EXPECT_EQ(manager->transcribedText.get(), manager->status.get().text());
    EXPECT_TRUE(manager->hasDictatedOnce.get());
    EXPECT_FALSE(manager->audioRecorder().isRecording());
    EXPECT_EQ(manager->audioLevel.get(), 0.0f);
}

TEST(DesktopOnboarding, PermissionsOfTheTestSessionAreGranted) {
    RecordingAlerts alerts;
    DesktopPermissionProvider provider(alerts);
    EXPECT_TRUE(provider.isGranted(Permission::microphone));
    EXPECT_TRUE(provider.isGranted(Permission::speechRecognition));
    EXPECT_TRUE(provider.isGranted(Permission::screenRecording));

    ASSERT_TRUE(platform::setAccessibilityBusEnabled(false));
    EXPECT_FALSE(provider.isGranted(Permission::accessibility));
    EXPECT_TRUE(provider.promptForAccessibility());
    EXPECT_TRUE(provider.isGranted(Permission::accessibility));
    EXPECT_TRUE(alerts.shown.empty());
}

TEST(DesktopOnboarding, SpeechSettingsExplainTheWayToTheModel) {
    // No settings program installs the recogniser's model, so the way is
    // always explained in a dialog.
    RecordingAlerts alerts;
    DesktopPermissionProvider provider(alerts);
    provider.openSettings(Permission::speechRecognition);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_NE(alerts.shown[0].informativeText.find("pocketsphinx-en-us"), std::string::npos);
}

TEST(DesktopOnboarding, AllowAndThePollOnTheRealChecksSetTheFlags) {
    RecordingAlerts alerts;
    platform::ManualScheduler scheduler;
    testsupport::RealTimeLoop loop{scheduler};
    auto state = makeDesktopOnboardingState(scheduler, alerts);
    ASSERT_TRUE(platform::setAccessibilityBusEnabled(false));
    state->requestAccessibility();  // switches assistive technologies on
    ASSERT_TRUE(loop.pumpUntil([&] { return state->accessibilityPermission.get(); }, 10s));
    state->startPollingPermissions();
    EXPECT_TRUE(loop.pumpUntil([&] { return state->allPermissionsGranted(); }, 10s));
    state->stopPollingPermissions();
    EXPECT_TRUE(alerts.shown.empty());
}

}  // namespace
}  // namespace rilo
