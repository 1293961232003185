// A scripted platform recogniser for the engine tests: each task records its
// request and hands its handler to the test, which plays the platform's part.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/speech/SpeechRecognizer.h"

class FakeRecognizer : public platform::SpeechRecognizer {
public:
    struct Task : platform::SpeechRecognitionTask {
        void cancel() override { cancelled = true; }
        bool cancelled = false;
    };
    // What a file task does: called with the request while the file exists.
    using FileScript =
        std::function<void(const platform::SpeechURLRecognitionRequest&, const platform::SpeechRecognitionHandler&)>;

    bool available = true;
    platform::SpeechAuthorizationStatus status = platform::SpeechAuthorizationStatus::authorized;
    std::optional<platform::SpeechAuthorizationStatus> answer;  // none: never answers
    FileScript fileScript;
    std::vector<platform::SpeechRecognitionHandler> liveHandlers;
    std::vector<std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest>> liveRequests;

    std::string localeIdentifier() const override { return "en-US"; }
    bool isAvailable() const override { return available; }
    platform::SpeechAuthorizationStatus authorizationStatus() const override { return status; }
    void requestAuthorization(std::function<void(platform::SpeechAuthorizationStatus)> reply) override {
        if (answer) reply(*answer);
    }
    std::unique_ptr<platform::SpeechRecognitionTask> recognitionTask(
        platform::SpeechURLRecognitionRequest request, platform::SpeechRecognitionHandler handler) override {
        if (fileScript) fileScript(request, handler);
        return std::make_unique<Task>();
    }
    std::unique_ptr<platform::SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request,
        platform::SpeechRecognitionHandler handler) override {
        liveRequests.push_back(std::move(request));
        liveHandlers.push_back(std::move(handler));
        return std::make_unique<Task>();
    }

    // Plays a result into live task `index`.
    void say(std::size_t index, const std::string& text, bool isFinal) {
        liveHandlers.at(index)(platform::SpeechRecognitionResult{text, isFinal}, std::nullopt);
    }
    void fail(std::size_t index, const std::string& description) {
        liveHandlers.at(index)(std::nullopt, platform::SpeechRecognitionError(1101, description));
    }
};

inline platform::SpeechRecognizerFactory factoryOf(std::shared_ptr<FakeRecognizer> recognizer) {
    return [recognizer](const std::string& locale) -> std::shared_ptr<platform::SpeechRecognizer> {
        return locale.rfind("en", 0) == 0 ? recognizer : nullptr;
    };
}
