// Settings of the decoder-language-model streaming wrapper: how much audio
// must be buffered, and must have arrived since the last transcription,
// before the buffer is transcribed again, how much of its newest audio is
// kept, and the language to ask for (none: the model detects it).
#pragma once

#include <optional>
#include <string>

#include "Sonavex/streaming/Qwen3AsrConfig.h"

namespace sonavex {

struct Qwen3StreamingConfig {
    double minAudioSeconds = 1.0;
    double chunkSeconds = 2.0;
    double maxAudioSeconds = 30.0;
    std::optional<Qwen3AsrConfig::Language> language;

    [[nodiscard]] static Qwen3StreamingConfig defaultConfig() { return {}; }
    bool operator==(const Qwen3StreamingConfig&) const = default;
};

// What one transcription of the buffer gave: the text for the whole buffered
// audio, that audio's length in seconds, and whether it is the final result.
struct Qwen3StreamingResult {
    std::string transcript;
    double audioDuration = 0;
    bool isFinal = false;
    bool operator==(const Qwen3StreamingResult&) const = default;
};

}  // namespace sonavex
