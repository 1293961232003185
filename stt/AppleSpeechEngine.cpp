// The platform-recogniser batch engine: set-up and authorisation, language
// switch, and one file recognition per transcription with its answer rules.
#include "stt/AppleSpeechEngine.h"

#include <atomic>
#include <cstdio>
#include <future>

#include "core/DebugLog.h"
#include "core/RiloConstants.h"
#include "core/RiloError.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "stt/RecordingWav.h"
#include "stt/TextSnippets.h"

namespace rilo {

namespace {

constexpr std::string_view category = "SpeechEngine";

void info(const std::string& text) {
    platform::systemLog(RiloConstants::bundleIdentifier, category, platform::LogLevel::info, text);
}
void error(const std::string& text) {
    platform::systemLog(RiloConstants::bundleIdentifier, category, platform::LogLevel::error, text);
}
void debugLog(const std::string& text) {
    wrenlyDebugLog(category, text);
}

std::string quoted(std::string_view text, std::size_t characters) {
    return "\"" + prefixCharacters(text, characters) + "\"";
}

// Errors that mean "nothing was said" or "the request was called off".
bool meansSilenceOrCancellation(const platform::SpeechRecognitionError& failure) {
    const std::string& text = failure.localizedDescription();
    for (const char* marker : {"no speech", "no audio", "canceled", "cancelled"})
        if (containsIgnoringCase(text, marker)) return true;
    return failure.code() == 1110 || failure.code() == 1107;
}

// The one answer a recognition task gives the waiting transcription.
class Answer {
public:
    void give(std::string text) {
        if (!answered_.exchange(true)) promise_.set_value(std::move(text));
    }
    void fail(std::exception_ptr failure) {
        if (!answered_.exchange(true)) promise_.set_exception(std::move(failure));
    }
    std::string await() { return promise_.get_future().get(); }

private:
    std::atomic<bool> answered_{false};
    std::promise<std::string> promise_;
};

}  // namespace

const std::array<AppleSpeechEngine::Language, 18> AppleSpeechEngine::supportedLanguages = {{
    {"en-US", "English (US)"},
    {"en-GB", "English (UK)"},
    {"es-ES", "Spanish"},
    {"fr-FR", "French"},
    {"de-DE", "German"},
    {"it-IT", "Italian"},
    {"pt-BR", "Portuguese (Brazil)"},
    {"ja-JP", "Japanese"},
    {"ko-KR", "Korean"},
    {"zh-CN", "Chinese (Simplified)"},
    {"zh-TW", "Chinese (Traditional)"},
    {"ar-SA", "Arabic"},
    {"hi-IN", "Hindi"},
    {"nl-NL", "Dutch"},
    {"ru-RU", "Russian"},
    {"sv-SE", "Swedish"},
    {"pl-PL", "Polish"},
    {"tr-TR", "Turkish"},
}};

platform::SpeechRecognizerFactory AppleSpeechEngine::defaultRecognizerFactory() {
    return platform::PocketSphinxRecognizer::factory();
}

AppleSpeechEngine::AppleSpeechEngine(platform::SpeechRecognizerFactory factory,
                                     std::chrono::milliseconds authorizationTimeout)
    : factory_(std::move(factory)), authorizationTimeout_(authorizationTimeout) {}

std::shared_ptr<platform::SpeechRecognizer> AppleSpeechEngine::currentRecognizer() const {
    std::lock_guard lock(mutex_);
    return recognizer_;
}

bool AppleSpeechEngine::setup() {
    const std::string language = currentLanguage.get();
    info("setup() — creating SFSpeechRecognizer for " + language);
    auto recognizer = factory_ ? factory_(language) : nullptr;
    {
        std::lock_guard lock(mutex_);
        recognizer_ = recognizer;
    }
    info("setup() — recognizer created, checking availability");
    if (!recognizer || !recognizer->isAvailable()) {
        error("SFSpeechRecognizer not available on this device");
        return false;
    }
    info("setup() — recognizer available");
    const auto status = recognizer->authorizationStatus();
    info("Speech recognition status: " + platform::description(status));
    switch (status) {
        case platform::SpeechAuthorizationStatus::denied:
        case platform::SpeechAuthorizationStatus::restricted:
            error("Speech recognition denied/restricted");
            return false;
        case platform::SpeechAuthorizationStatus::authorized:
            isLoaded = true;
            info("Speech recognition already authorized");
            return true;
        case platform::SpeechAuthorizationStatus::notDetermined: break;
    }

    info("Speech recognition .notDetermined — requesting authorization");
    // The request's answer and the time limit race; the first one counts.
    struct Race {
        std::atomic<bool> delivered{false};
        std::promise<bool> outcome;
    };
    auto race = std::make_shared<Race>();
    recognizer->requestAuthorization([race](platform::SpeechAuthorizationStatus answer) {
        if (race->delivered.exchange(true)) return;
        const bool granted = answer == platform::SpeechAuthorizationStatus::authorized;
        info(std::string("Speech authorization result: ") + (granted ? "true" : "false"));
        race->outcome.set_value(granted);
    });
    auto outcome = race->outcome.get_future();
    bool granted = false;
    if (outcome.wait_for(authorizationTimeout_) == std::future_status::ready) {
        granted = outcome.get();
    } else if (!race->delivered.exchange(true)) {
        error("Speech authorization timed out — proceeding without it");
    } else {
        granted = outcome.get();  // the answer came in just now
    }
    isLoaded = granted;
    return granted;
}

bool AppleSpeechEngine::setLanguage(const std::string& code) {
    auto recognizer = factory_ ? factory_(code) : nullptr;
    if (!recognizer || !recognizer->isAvailable()) {
        error("Language " + code + " not available for speech recognition");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        recognizer_ = std::move(recognizer);
    }
    currentLanguage = code;
    info("Switched speech recognition to " + code);
    return true;
}

std::string AppleSpeechEngine::transcribe(std::span<const std::uint8_t> audioData, int sampleRate) {
    const auto recognizer = currentRecognizer();
    if (!recognizer || !recognizer->isAvailable()) {
        debugLog("[SpeechEngine] transcribe: recognizer nil or unavailable");
        throw RiloError::modelNotLoaded();
    }

    // Created exclusively, private to the user, and removed on every way out.
    platform::TemporaryFile file("rilo_", ".wav");
    writeWAV(audioData, sampleRate, file.descriptor());
    file.close();

    const std::size_t samples = audioData.size() / 4;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", sampleRate > 0 ? static_cast<double>(samples) / sampleRate : 0.0);
    debugLog("[SpeechEngine] transcribe: " + std::to_string(audioData.size()) + " bytes, " + std::to_string(samples) +
             " samples, " + seconds + "s at " + std::to_string(sampleRate) +
             "Hz, file=" + file.path().filename().string());

    auto answer = std::make_shared<Answer>();
    platform::SpeechURLRecognitionRequest request{file.path(), false, false};
    auto task = recognizer->recognitionTask(
        std::move(request), [answer](const std::optional<platform::SpeechRecognitionResult>& result,
                                     const std::optional<platform::SpeechRecognitionError>& failure) {
            if (failure) {
                debugLog("[SpeechEngine] transcribe error: code=" + std::to_string(failure->code()) +
                         ", domain=" + failure->domain() + ", desc=" + failure->localizedDescription());
                const std::string partial = result ? result->formattedString : std::string();
                if (meansSilenceOrCancellation(*failure)) {
                    debugLog("[SpeechEngine] silence/cancelled — partial=" + quoted(partial, 50));
                    answer->give(partial);
                } else if (!partial.empty()) {
                    debugLog("[SpeechEngine] error but partial ok — " + quoted(partial, 50));
                    answer->give(partial);
                } else {
                    debugLog("[SpeechEngine] transcription FAILED: " + failure->localizedDescription());
                    answer->fail(
                        std::make_exception_ptr(RiloError::transcriptionFailed(failure->localizedDescription())));
                }
                return;
            }
            if (result && result->isFinal) {
                debugLog("[SpeechEngine] transcribed OK: " + quoted(result->formattedString, 80));
                answer->give(result->formattedString);
            }
        });
    std::string text = answer->await();
    task.reset();
    return text;
}

}  // namespace rilo
