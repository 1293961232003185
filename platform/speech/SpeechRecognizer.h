// The platform speech recogniser: recognition of a recorded file and of live
// audio buffers, and the permission to use it. The application's engines take
// a recogniser through this interface; PocketSphinxRecognizer is the one that
// runs here, and tests hand the engines fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/speech/SpeechRecognitionRequest.h"
#include "platform/speech/SpeechRecognitionTypes.h"

namespace platform {

// A running recognition. Destroying it cancels it and waits for its thread.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    // Stops the task; its handler is not called again once this returns
    // (except by a call already under way).
    virtual void cancel() = 0;
    // Waits until the task has recognised the audio its request was given up
    // to the end of that audio, and has reported its final result. Tasks that
    // report on their own schedule need not wait.
    virtual void finish() {}
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    [[nodiscard]] virtual std::string localeIdentifier() const = 0;
    // The recogniser's model is present and usable.
    [[nodiscard]] virtual bool isAvailable() const = 0;

    [[nodiscard]] virtual SpeechAuthorizationStatus authorizationStatus() const = 0;
    // Answers once, on any thread, possibly before returning.
    virtual void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> answer) = 0;

    // The handler receives partial results when the request asks for them,
    // then one final result or an error.
    [[nodiscard]] virtual std::unique_ptr<SpeechRecognitionTask> recognitionTask(SpeechURLRecognitionRequest request,
                                                                                 SpeechRecognitionHandler handler) = 0;
    [[nodiscard]] virtual std::unique_ptr<SpeechRecognitionTask> recognitionTask(
        std::shared_ptr<SpeechAudioBufferRecognitionRequest> request, SpeechRecognitionHandler handler) = 0;
};

// Makes the recogniser for a locale identifier; nullptr when there is none.
using SpeechRecognizerFactory = std::function<std::shared_ptr<SpeechRecognizer>(const std::string& locale)>;

}  // namespace platform
