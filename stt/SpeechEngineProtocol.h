// The common shape of the two batch engines that dictation, Ask mode and the
// meeting fallback choose between: a published readiness, a set-up that says
// whether the engine is ready (never throwing), and the transcription of a
// finished recording (its 32-bit float bytes at a rate in hertz).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/foundation/Published.h"

namespace rilo {

class SpeechEngineProtocol {
public:
    virtual ~SpeechEngineProtocol() = default;

    platform::Published<bool> isLoaded{false};

    virtual bool setup() = 0;
    [[nodiscard]] virtual std::string transcribe(std::span<const std::uint8_t> audioData, int sampleRate) = 0;
};

}  // namespace rilo
