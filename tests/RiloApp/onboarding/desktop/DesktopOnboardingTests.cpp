// The onboarding on the test desktop's real parts: the X key monitor sees the
// right Control key held and let go through XTest, the practice's own
// recorder hears espeak-ng speech played into the virtual microphone, the
// platform recogniser transcribes it; and the permission checks answer for
// the test session's audio devices, speech model and accessibility bus.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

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
    ASSERT_TRUE(loop.pumpUntil([&] { return manager->status.get() != DictationStatus::settingUp(); }));
    ASSERT_EQ(manager->status.get(), DictationStatus::ready()) << "the platform recogniser needs its en-us model";
    manager->startListeningForHotkey();
    // The audio the recorder has taken in, counted as it hands each block on.
    const auto recorded = std::make_shared<std::atomic<double>>(0.0);
    manager->audioRecorder().setBufferCallback([recorded](const platform::AudioPCMBuffer& block) {
        recorded->store(recorded->load() + static_cast<double>(block.frameLength()) / block.format().sampleRate);
    });

    platform::testing::UserKeyboard keyboard;
    keyboard.press(XK_Control_R);
    ASSERT_TRUE(loop.pumpUntil([&] { return manager->audioRecorder().isRecording(); }));
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->status.get(), DictationStatus::recording());
    loop.pumpFor(300ms);
    const pid_t player = testaudio::spawn({"paplay", "--device=mic_sink", speech.string()});
    ASSERT_TRUE(loop.pumpUntil([&] {
        int status = 0;
        return waitpid(player, &status, WNOHANG) == player;
    }));
    // The recorder gets the microphone's audio a little late, on a busy
    // machine later still: the key is let go once the recording holds the
    // speech and half a second more.
    const double heard = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count() + 0.5;
    ASSERT_TRUE(loop.pumpUntil([&] { return recorded->load() >= heard; })) << recorded->load() << " s recorded";
    keyboard.release(XK_Control_R);

    ASSERT_TRUE(loop.pumpUntil([&] { return manager->status.get().kind() == DictationStatus::Kind::done; }))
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
    ASSERT_TRUE(loop.pumpUntil([&] { return state->accessibilityPermission.get(); }));
    state->startPollingPermissions();
    EXPECT_TRUE(loop.pumpUntil([&] { return state->allPermissionsGranted(); }));
    state->stopPollingPermissions();
    EXPECT_TRUE(alerts.shown.empty());
}

}  // namespace
}  // namespace rilo
