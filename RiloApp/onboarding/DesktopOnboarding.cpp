// Wires the onboarding to the recorder, recogniser, keyboard and permissions.
#include "RiloApp/onboarding/DesktopOnboarding.h"

#include "RiloApp/onboarding/DesktopPermissionProvider.h"
#include "RiloApp/state/AudioRecorderAdapter.h"
#include "core/RiloConstants.h"
#include "platform/desktop/DesktopError.h"
#include "platform/desktop/XKeyMonitor.h"
#include "platform/foundation/PlatformLog.h"
#include "stt/AppleSpeechEngine.h"

namespace rilo {

namespace {

// The practice's own recorder, owned rather than borrowed from the
// application state.
class OwnAudioRecorder final : public RecorderPort {
public:
    std::shared_ptr<LevelStream> startRecording() override { return port_.startRecording(); }
    std::optional<RecordingBytes> stopRecording() override { return port_.stopRecording(); }
    bool isRecording() const override { return port_.isRecording(); }
    void setBufferCallback(BufferCallback callback) override { port_.setBufferCallback(std::move(callback)); }
    void preWarm() override { port_.preWarm(); }
    bool hasMicrophonePermission() override { return port_.hasMicrophonePermission(); }
    bool requestMicrophonePermission() override { return port_.requestMicrophonePermission(); }

private:
    AudioRecorder recorder_;
    AudioRecorderAdapter port_{recorder_};
};

// Without an X display there is no key to watch; the record button still works.
struct NoKeyMonitor final : platform::KeyMonitor {
    void setHandler(Handler) override {}
    bool setGrabs(const std::vector<platform::KeyCombination>& combinations) override { return combinations.empty(); }
};

std::unique_ptr<platform::KeyMonitor> makeKeyMonitor() {
    try {
        return std::make_unique<platform::XKeyMonitor>();
    } catch (const platform::DesktopError& error) {
        platform::systemLog(RiloConstants::bundleIdentifier, "OnboardingDictationManager", platform::LogLevel::error,
                            std::string("The dictation key cannot be watched: ") + error.what());
        return std::make_unique<NoKeyMonitor>();
    }
}

}  // namespace

std::unique_ptr<OnboardingDictationManager> makeDesktopDictationManager(platform::Scheduler& scheduler) {
    OnboardingDictationManager::Services services;
    services.scheduler = &scheduler;
    services.audioRecorder = std::make_unique<OwnAudioRecorder>();
    services.speechEngine = std::make_unique<AppleSpeechEngine>();
    services.keyMonitor = makeKeyMonitor();
    return std::make_unique<OnboardingDictationManager>(std::move(services));
}

std::unique_ptr<OnboardingState> makeDesktopOnboardingState(platform::Scheduler& scheduler,
                                                            platform::AlertPresenter& alerts) {
    return std::make_unique<OnboardingState>(scheduler, std::make_unique<DesktopPermissionProvider>(alerts),
                                             makeDesktopDictationManager(scheduler));
}

}  // namespace rilo
