// Streaming synthesis: the frames of a text handed to the caller one by one as
// the Mimi decoder makes them. Setup (store, constants, voice, models, the
// decoder's initial state) runs in the caller's thread and throws there; then
// a producer thread runs the frame loop and queues every frame without
// waiting for the consumer.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/tts/pockettts/PocketTtsVoiceData.h"

namespace sonavex::PocketTtsSynthesizer {

struct AudioFrame {
    std::vector<float> samples;  // 1920, exactly as the decoder returned them
    int frameIndex = 0;          // step within its chunk
    int chunkIndex = 0;
    int chunkCount = 0;
};

struct StreamingGenerator;

// The consumer's end of a stream. next() blocks until a frame is there and
// returns nothing once the stream has finished normally, or throws the error
// that ended it. Stopping (or dropping the stream) ends the stream at once and
// asks the producer to stop without waiting for it: it completes at most the
// model call in progress, and the store's owner waits for it
// (PocketTtsModelStore::waitForProducers).
class FrameStream {
public:
    FrameStream(FrameStream&&) noexcept;
    FrameStream& operator=(FrameStream&&) noexcept;
    ~FrameStream();

    [[nodiscard]] std::optional<AudioFrame> next();
    void stop();
    // Frames made but not yet taken by the consumer.
    [[nodiscard]] std::size_t pendingFrames() const;

    struct State;

private:
    friend FrameStream makeStream(std::unique_ptr<StreamingGenerator> generator);
    explicit FrameStream(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Both need the model store bound to the calling thread while they run.
[[nodiscard]] FrameStream synthesizeStreaming(std::string_view text, const std::string& voice, float temperature,
                                              std::optional<std::uint64_t> seed);
[[nodiscard]] FrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                              float temperature, std::optional<std::uint64_t> seed);

}  // namespace sonavex::PocketTtsSynthesizer
