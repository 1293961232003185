// The onboarding's steps, permission flags and poll on a fake provider and
// virtual time.
#include <gtest/gtest.h>

#include "OnboardingFakes.h"

namespace rilo {
namespace {

struct Onboarding {
    platform::ManualScheduler scheduler;
    std::shared_ptr<testsupport::PermissionLog> log = std::make_shared<testsupport::PermissionLog>();
    testsupport::ManualTaskRunner* runner = nullptr;
    testsupport::PracticeParts practice;
    std::unique_ptr<OnboardingState> state;

    Onboarding() {
        auto ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
        runner = ownRunner.get();
        state = std::make_unique<OnboardingState>(
            scheduler, std::make_unique<testsupport::FakePermissions>(log),
            std::make_unique<OnboardingDictationManager>(practice.make(scheduler, true)), std::move(ownRunner));
    }
    void settle() { testsupport::settle(scheduler, *runner); }
    [[nodiscard]] std::vector<bool> flags() const {
        return {state->micPermission.get(), state->speechPermission.get(), state->accessibilityPermission.get(),
                state->screenRecordingPermission.get()};
    }
};

TEST(OnboardingState, AdvancesOneStepAtATimeAndStopsAtDone) {
    Onboarding o;
    std::vector<int> seen;
    auto watch = o.state->currentStep.subscribe([&](OnboardingStep step) { seen.push_back(rawValue(step)); });
    for (int i = 0; i < 7; ++i) o.state->advance();
    EXPECT_EQ(seen, (std::vector{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(o.state->currentStep.get(), OnboardingStep::done);
    EXPECT_EQ(onboardingStep(4), OnboardingStep::askMode);
    EXPECT_EQ(onboardingStep(6), std::nullopt);
}

TEST(OnboardingState, StartsWithItsDefaultsAndEveryFlagOffUntilTheFirstRefresh) {
    Onboarding o;
    o.log->grantAll(true);
    o.scheduler.advance(platform::Seconds(5));
    EXPECT_EQ(o.state->selectedLanguage.get(), "English");
    EXPECT_EQ(o.state->dataSharing.get(), DataSharingChoice::dontShare);
    EXPECT_EQ(o.flags(), std::vector<bool>(4, false));
    EXPECT_EQ(o.log->reads, 0);
    EXPECT_FALSE(o.state->isPollingPermissions());
    EXPECT_EQ(o.state->dictationManager().status.get(), DictationStatus::idle());

    o.state->startPollingPermissions();
    o.settle();
    EXPECT_EQ(o.flags(), std::vector<bool>(4, true));
}

TEST(OnboardingState, AllowSetsAGrantedFlagAndOpensTheSettingsOfARefusedOne) {
    using P = Permission;
    struct Row {
        const char* name;
        P permission;
        bool granted;
        bool promptGrants;
        bool flagAfter;
        std::vector<P> opened;
        int prompts;
    };
    const std::vector<Row> rows = {
        {"microphone granted", P::microphone, true, false, true, {}, 0},
        {"microphone refused", P::microphone, false, false, false, {P::microphone}, 0},
        {"speech granted", P::speechRecognition, true, false, true, {}, 0},
        {"speech refused", P::speechRecognition, false, false, false, {P::speechRecognition}, 0},
        {"accessibility trusted", P::accessibility, true, false, true, {}, 0},
        {"accessibility switched on by the prompt", P::accessibility, false, true, true, {}, 1},
        {"accessibility still off after the prompt", P::accessibility, false, false, false, {P::accessibility}, 1},
        {"screen capture granted", P::screenRecording, true, false, true, {}, 0},
        {"screen capture refused", P::screenRecording, false, false, false, {P::screenRecording}, 0},
    };
    const std::map<P, void (OnboardingState::*)()> requests = {
        {P::microphone, &OnboardingState::requestMicrophone},
        {P::speechRecognition, &OnboardingState::requestSpeechRecognition},
        {P::accessibility, &OnboardingState::requestAccessibility},
        {P::screenRecording, &OnboardingState::requestScreenRecording},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Onboarding o;
        o.log->granted[row.permission] = row.granted;
        o.log->promptGrants = row.promptGrants;
        (o.state.get()->*requests.at(row.permission))();
        o.settle();
        std::vector<bool> expected(4, false);
        expected[static_cast<std::size_t>(row.permission)] = row.flagAfter;
        EXPECT_EQ(o.flags(), expected);
        EXPECT_EQ(o.log->opened, row.opened);
        EXPECT_EQ(o.log->prompts, row.prompts);
    }
}

TEST(OnboardingState, PollingTwiceKeepsOneTimerAndStoppingEndsIt) {
    Onboarding o;
    o.state->stopPollingPermissions();  // nothing to stop
    o.state->startPollingPermissions();
    o.state->startPollingPermissions();
    EXPECT_EQ(o.scheduler.pendingTimers(), 1u);
    o.settle();
    const int readsPerRefresh = 4;
    EXPECT_EQ(o.log->reads, readsPerRefresh);
    o.scheduler.advance(platform::Seconds(0.8));
    o.settle();
    EXPECT_EQ(o.log->reads, 2 * readsPerRefresh);

    o.state->stopPollingPermissions();
    EXPECT_FALSE(o.state->isPollingPermissions());
    EXPECT_EQ(o.scheduler.pendingTimers(), 0u);
    o.scheduler.advance(platform::Seconds(5));
    o.settle();
    EXPECT_EQ(o.log->reads, 2 * readsPerRefresh);
}

TEST(OnboardingState, AGrantIsSeenWithinOnePollInterval) {
    Onboarding o;
    o.state->startPollingPermissions();
    o.settle();
    o.log->granted[Permission::accessibility] = true;
    o.scheduler.advance(platform::Seconds(0.79));
    o.settle();
    EXPECT_FALSE(o.state->accessibilityPermission.get());
    o.scheduler.advance(platform::Seconds(0.01));
    o.settle();
    EXPECT_TRUE(o.state->accessibilityPermission.get());
}

TEST(OnboardingState, ATickWhileTheLastReadsRunIsSkipped) {
    Onboarding o;
    o.state->startPollingPermissions();
    ASSERT_EQ(o.runner->pending(), 1u);
    o.scheduler.advance(platform::Seconds(2.4));  // three ticks while the reads hang
    EXPECT_EQ(o.runner->pending(), 1u);
    o.settle();
    o.scheduler.advance(platform::Seconds(0.8));
    EXPECT_EQ(o.runner->pending(), 1u);
}

TEST(OnboardingState, AWithdrawnPermissionNeverClearsItsFlag) {
    Onboarding o;
    o.log->grantAll(true);
    o.state->startPollingPermissions();
    o.settle();
    o.log->grantAll(false);
    o.scheduler.advance(platform::Seconds(1.6));
    o.settle();
    o.state->requestMicrophone();
    o.state->requestAccessibility();
    o.settle();
    EXPECT_EQ(o.flags(), std::vector<bool>(4, true));
    EXPECT_TRUE(o.state->allPermissionsGranted());
}

TEST(OnboardingState, AllPermissionsGrantedOnlyWithTheFourth) {
    Onboarding o;
    o.state->startPollingPermissions();
    for (const Permission permission : allPermissions) {
        EXPECT_FALSE(o.state->allPermissionsGranted());
        o.log->granted[permission] = true;
        o.scheduler.advance(platform::Seconds(0.8));
        o.settle();
    }
    EXPECT_TRUE(o.state->allPermissionsGranted());
}

TEST(OnboardingState, APollWhoseStateIsGoneDoesNothing) {
    Onboarding o;
    o.log->grantAll(true);
    o.state->startPollingPermissions();
    o.runner->runOne();  // the answers are on their way to the main thread
    const int reads = o.log->reads;
    bool flagWritten = false;
    auto watch = o.state->micPermission.subscribe([&](bool value) { flagWritten = flagWritten || value; });
    o.state.reset();
    o.scheduler.advance(platform::Seconds(5));
    EXPECT_EQ(o.log->reads, reads);
    EXPECT_FALSE(flagWritten);
    EXPECT_EQ(o.scheduler.pendingTimers(), 0u);
}

}  // namespace
}  // namespace rilo
