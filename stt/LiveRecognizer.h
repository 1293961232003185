// The platform live recogniser: the last fallback for transcribing one side of
// a meeting while it is recorded. The platform ends a recognition task after a
// final result or an error; this class then starts a new request and task
// after a short pause, so recognition runs for the whole meeting, and keeps
// the text of earlier tasks in an accumulated transcript. All tasks of a run
// read one request, so each hears only audio that no task before it heard:
// nothing is lost between tasks and nothing is heard twice. The platform task
// reports finished phrases only, so the whole text handed on grows at its end
// by whole words; stop() finishes the open phrase and delivers it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioPCMBuffer.h"
#include "platform/foundation/Scheduler.h"
#include "platform/speech/SpeechRecognizer.h"

namespace rilo {

class LiveRecognizer {
public:
    using TextCallback = std::function<void(const std::string&)>;

    static constexpr double firstRestartDelay = 0.2;
    static constexpr double laterRestartDelay = 0.1;

    // `mainScheduler` runs restarts and delivers texts on the main thread.
    LiveRecognizer(const std::string& language, platform::Scheduler& mainScheduler,
                   const platform::SpeechRecognizerFactory& factory = defaultRecognizerFactory());
    ~LiveRecognizer();
    LiveRecognizer(const LiveRecognizer&) = delete;
    LiveRecognizer& operator=(const LiveRecognizer&) = delete;

    // Set by the owner before start. onPartialTranscript receives the whole
    // text so far on the main thread; onError is called by start alone,
    // synchronously, when there is no available recogniser.
    void setOnPartialTranscript(TextCallback callback);
    void setOnError(TextCallback callback);

    void start();
    // Hands one buffer of any rate to the current request; dropped without one.
    void append(const platform::AudioPCMBuffer& buffer);
    // Ends the audio, waits for the task's final result and delivers it.
    void stop();
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] std::string fullTranscript() const;

    // Starts a new request and task (scheduled after a task ends).
    void restartRequest();

    [[nodiscard]] static platform::SpeechRecognizerFactory defaultRecognizerFactory();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace rilo
