// The on-device live recogniser: transcribes one side of a meeting while it is
// recorded, with the speech package's end-of-utterance streaming recogniser
// (320 ms chunks, 1280 ms debounce). The meeting manager uses it when the web
// service handed out no credential for the cloud recogniser.
//
// append() only queues the buffer: one worker thread hands the buffers to the
// streaming recogniser one at a time, in order, so the audio thread never
// waits for a model. stop() waits until every buffer appended before it has
// been decoded, then finishes the stream and resets the recogniser for the
// next run. Texts reach onPartialTranscript on the main thread
// (platform::postToMain).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioPCMBuffer.h"

namespace rilo {

class StreamingParakeetRecognizer {
public:
    using TextCallback = std::function<void(const std::string&)>;

    StreamingParakeetRecognizer();
    ~StreamingParakeetRecognizer();
    StreamingParakeetRecognizer(const StreamingParakeetRecognizer&) = delete;
    StreamingParakeetRecognizer& operator=(const StreamingParakeetRecognizer&) = delete;

    // Makes and loads a new streaming recogniser (downloading its models into
    // the package's cache on first use) and keeps it. Throws the recogniser's
    // load errors; a failure leaves the previous state as it was.
    void setup();
    // Refused with onError("Parakeet EOU not initialized — call setup()
    // first"), on the calling thread, before a successful setup().
    void start();
    // Queues one buffer of any rate and channel count while running.
    void append(const platform::AudioPCMBuffer& buffer);
    // Ends the run; returns the final text (the last reported one when the
    // final decode yields nothing or fails).
    std::string stop();

    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] bool isSetUp() const;
    [[nodiscard]] std::string fullTranscript() const;

    // Receives the whole text so far, on the main thread.
    void setOnPartialTranscript(TextCallback callback);
    void setOnError(TextCallback callback);

private:
    struct Core;
    class Worker;
    std::shared_ptr<Core> core_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace rilo
