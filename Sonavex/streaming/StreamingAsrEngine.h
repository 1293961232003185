// The interface through which a caller drives either streaming recogniser
// without knowing which one it holds. Implementations serialise their own
// state; every operation is a blocking call made from a worker thread, and
// the ones that decode or load throw the recogniser's errors.
//
// Calling order: set the partial-transcript callback, loadModels(); then, as
// audio arrives, appendAudio() and processBufferedAudio(); getPartialTranscript()
// at any time; finish() at the end of the stream; reset() before the next one.
#pragma once

#include <functional>
#include <string>

#include "platform/audio/AudioPCMBuffer.h"

namespace sonavex {

class StreamingAsrEngine {
public:
    // Receives the whole transcript so far; may be called from any thread.
    using TranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrEngine() = default;

    // The loaded variant's name with its chunk length.
    [[nodiscard]] virtual std::string displayName() const = 0;
    // Makes the model set available (downloading it when the cache is not
    // complete) and loads it.
    virtual void loadModels() = 0;
    // Converts one buffer to 16 kHz mono and appends it, decoding nothing.
    virtual void appendAudio(const platform::AudioPCMBuffer& buffer) = 0;
    // Decodes every complete chunk in the buffer.
    virtual void processBufferedAudio() = 0;
    // Decodes what is left and returns the whole transcript.
    virtual std::string finish() = 0;
    // Drops audio, text and model state so that the next audio starts a new stream.
    virtual void reset() = 0;
    // Called after every chunk that produced a token, with the whole transcript.
    virtual void setPartialTranscriptCallback(TranscriptCallback callback) = 0;
    [[nodiscard]] virtual std::string getPartialTranscript() const = 0;
};

}  // namespace sonavex
