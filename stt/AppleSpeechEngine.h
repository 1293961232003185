// The platform-recogniser batch engine: transcribes a finished recording in
// one piece with the platform speech recogniser, for dictation when it is the
// chosen engine or the on-device one is not ready, for Ask mode, for the
// meeting fallback and for the practice dictation. Each recording goes to the
// recogniser as a temporary WAV file that is always removed afterwards.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Published.h"
#include "platform/speech/SpeechRecognizer.h"
#include "stt/SpeechEngineProtocol.h"

namespace rilo {

class AppleSpeechEngine : public SpeechEngineProtocol {
public:
    struct Language {
        const char* code;
        const char* name;
    };
    static const std::array<Language, 18> supportedLanguages;

    // `factory` makes the recogniser for a locale (the platform's by default);
    // `authorizationTimeout` bounds the wait for an authorisation answer.
    explicit AppleSpeechEngine(platform::SpeechRecognizerFactory factory = defaultRecognizerFactory(),
                               std::chrono::milliseconds authorizationTimeout = std::chrono::seconds(5));

    platform::Published<std::string> currentLanguage{"en-US"};

    // Makes the recogniser for currentLanguage and settles the authorisation;
    // true when the engine is ready.
    bool setup() override;
    // Switches to another language when the platform has a recogniser for it.
    bool setLanguage(const std::string& code);
    // The recording's text as the recogniser gives it; "" for silence. Throws
    // RiloError::modelNotLoaded without an available recogniser,
    // RiloError::transcriptionFailed when recognition fails without text, and
    // the WAV writer's errors unchanged.
    [[nodiscard]] std::string transcribe(std::span<const std::uint8_t> audioData, int sampleRate) override;

    [[nodiscard]] static platform::SpeechRecognizerFactory defaultRecognizerFactory();

private:
    [[nodiscard]] std::shared_ptr<platform::SpeechRecognizer> currentRecognizer() const;

    platform::SpeechRecognizerFactory factory_;
    std::chrono::milliseconds authorizationTimeout_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::SpeechRecognizer> recognizer_;
};

}  // namespace rilo
