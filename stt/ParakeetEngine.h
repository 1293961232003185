// The on-device batch engine: transcribes a finished recording in one piece
// with the speech package's transducer recogniser. It is set up with a model
// version (downloading the models on first use), publishes its readiness and
// a status text for the settings page, and logs each transcription's duration,
// time and real-time factor.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Published.h"
#include "stt/OnDeviceRecognizer.h"
#include "stt/SpeechEngineProtocol.h"

namespace rilo {

class ParakeetEngine : public SpeechEngineProtocol {
public:
    static constexpr const char* defaultVersion = "v3";
    static constexpr const char* downloadingText = "Downloading Parakeet model (~400 MB on first run)…";
    static constexpr const char* readyText = "Ready";
    static constexpr const char* failedPrefix = "Model load failed: ";

    explicit ParakeetEngine(std::shared_ptr<OnDeviceRecognizerLoader> loader);

    platform::Published<bool> isDownloading{false};
    platform::Published<std::string> downloadProgress{std::string()};

    // Sets up the default version.
    bool setup() override { return setup(defaultVersion); }
    // Loads `version`; true when the engine is ready. Never throws: a failure
    // shows in the result, the log and downloadProgress.
    bool setup(const std::string& version);

    // Throws RiloError::modelNotLoaded before a successful set-up, the WAV
    // writer's and the recogniser's errors unchanged.
    [[nodiscard]] std::string transcribe(std::span<const std::uint8_t> audioData, int sampleRate) override;
    [[nodiscard]] std::string transcribeSamples(std::span<const float> samples);

private:
    [[nodiscard]] std::shared_ptr<OnDeviceTranscriber> manager() const;

    std::shared_ptr<OnDeviceRecognizerLoader> loader_;
    mutable std::mutex mutex_;
    std::shared_ptr<OnDeviceTranscriber> asrManager_;
};

}  // namespace rilo
