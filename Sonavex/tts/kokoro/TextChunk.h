// The words, atoms, phoneme tokens and text of one Kokoro model call, as the
// chunker cuts them from the normalised text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonavex {

struct TextChunk {
    std::vector<std::string> words;     // as written, apostrophes made "'"
    std::vector<std::string> atoms;     // words and allowed punctuation marks
    std::vector<std::string> phonemes;  // " " between two words, never last
    float totalFrames = 0.0f;
    std::int64_t pauseAfterMs = 0;
    std::string text;
};

}  // namespace sonavex
