// The platform speech recogniser on this system: PocketSphinx with Debian's
// US English model. Every English locale ("en", "en-US", "en-IN", ...) uses
// that model; other locales have no recogniser. Recognition is authorised
// exactly when the model is installed, and is available under the same test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/speech/SpeechRecognizer.h"

namespace platform {

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    // A live task ends with a final result at the first pause after this much
    // audio, and the caller starts a new one on the same request, as platform
    // recognisers limit their tasks; the audio after the pause waits there.
    static constexpr double maximumTaskSeconds = 60;

    // /usr/share/pocketsphinx/model/en-us
    [[nodiscard]] static std::filesystem::path defaultModelFolder();
    // "en" alone or followed by "-" or "_" and a region, in any letter case.
    [[nodiscard]] static bool supportsLocale(const std::string& locale);
    // The recogniser for `locale`, or nullptr when the locale is not English.
    [[nodiscard]] static std::shared_ptr<SpeechRecognizer> make(
        const std::string& locale, const std::filesystem::path& modelFolder = defaultModelFolder());
    [[nodiscard]] static SpeechRecognizerFactory factory(
        const std::filesystem::path& modelFolder = defaultModelFolder());
    // The model's acoustic folder, language model and dictionary are all there.
    [[nodiscard]] static bool isModelInstalled(const std::filesystem::path& modelFolder = defaultModelFolder());

    PocketSphinxRecognizer(std::string locale, std::filesystem::path modelFolder);

    [[nodiscard]] std::string localeIdentifier() const override { return locale_; }
    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] SpeechAuthorizationStatus authorizationStatus() const override;
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) override;
    [[nodiscard]] std::unique_ptr<SpeechRecognitionTask> recognitionTask(SpeechURLRecognitionRequest request,
                                                                         SpeechRecognitionHandler handler) override;
    [[nodiscard]] std::unique_ptr<SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, SpeechRecognitionHandler handler) override;

private:
    std::string locale_;
    std::filesystem::path modelFolder_;
};

}  // namespace platform
