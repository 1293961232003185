// The onboarding on fakes and virtual time: a permission provider the test
// grants and withdraws by hand, and a practice manager whose recorder,
// recogniser, key monitor and worker are the application state's test
// stand-ins. settle() runs queued work and what it posts until all is quiet.
#pragma once

#include <memory>
#include <vector>

#include "RiloApp/onboarding/OnboardingState.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/RiloApp/state/Fakes.h"
#include "tests/accessibility/FakeKeyMonitor.h"

namespace testsupport {

// What the fake provider was asked; it outlives the provider so that a test
// can look after the state has gone.
struct PermissionLog {
    std::map<rilo::Permission, bool> granted{{rilo::Permission::microphone, false},
                                             {rilo::Permission::speechRecognition, false},
                                             {rilo::Permission::accessibility, false},
                                             {rilo::Permission::screenRecording, false}};
    bool promptGrants = false;  // whether the Accessibility prompt switches it on
    int reads = 0;
    int prompts = 0;
    std::vector<rilo::Permission> opened;

    void grantAll(bool value) {
        for (auto& [permission, state] : granted) state = value;
    }
};

class FakePermissions final : public rilo::PermissionProvider {
public:
    explicit FakePermissions(std::shared_ptr<PermissionLog> log) : log_(std::move(log)) {}
    bool isGranted(rilo::Permission permission) override {
        ++log_->reads;
        return log_->granted.at(permission);
    }
    bool promptForAccessibility() override {
        ++log_->prompts;
        if (log_->promptGrants) log_->granted[rilo::Permission::accessibility] = true;
        return log_->granted.at(rilo::Permission::accessibility);
    }
    void openSettings(rilo::Permission permission) override { log_->opened.push_back(permission); }

private:
    std::shared_ptr<PermissionLog> log_;
};

struct PracticeParts {
    ManualTaskRunner* runner = nullptr;
    FakeRecorder* recorder = nullptr;
    ScriptedEngine<rilo::SpeechEngineProtocol>* engine = nullptr;
    rilo::testing::FakeKeyMonitor* keys = nullptr;

    rilo::OnboardingDictationManager::Services make(platform::ManualScheduler& scheduler, bool loaded) {
        rilo::OnboardingDictationManager::Services services;
        services.scheduler = &scheduler;
        auto ownRecorder = std::make_unique<FakeRecorder>();
        auto ownEngine = std::make_unique<ScriptedEngine<rilo::SpeechEngineProtocol>>(loaded);
        auto ownKeys = std::make_unique<rilo::testing::FakeKeyMonitor>();
        auto ownRunner = std::make_unique<ManualTaskRunner>();
        recorder = ownRecorder.get();
        engine = ownEngine.get();
        keys = ownKeys.get();
        runner = ownRunner.get();
        services.audioRecorder = std::move(ownRecorder);
        services.speechEngine = std::move(ownEngine);
        services.keyMonitor = std::move(ownKeys);
        services.runner = std::move(ownRunner);
        return services;
    }
};

// Runs the scheduler's due work and the runner's queued jobs until neither has any.
inline void settle(platform::ManualScheduler& scheduler, ManualTaskRunner& runner) {
    do {
        scheduler.runPending();
    } while (runner.runAll());
    scheduler.runPending();
}

}  // namespace testsupport
