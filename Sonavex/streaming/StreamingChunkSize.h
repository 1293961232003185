// The three chunk sizes of the end-of-utterance recogniser and every constant
// that depends on the size. Sample counts are at 16 kHz; consecutive chunks
// overlap by chunkSamples − shiftSamples.
#pragma once

#include <cstdint>
#include <string>

namespace sonavex {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

// Samples fed to the encoder in one chunk.
[[nodiscard]] std::int64_t chunkSamples(StreamingChunkSize size) noexcept;
// Samples the buffer (and the recogniser's sample clock) advances per chunk.
[[nodiscard]] std::int64_t shiftSamples(StreamingChunkSize size) noexcept;
// Encoder output frames decoded per chunk.
[[nodiscard]] std::int64_t validOutputLen(StreamingChunkSize size) noexcept;
// Length of the last axis of the encoder's "pre_cache".
[[nodiscard]] std::int64_t preCacheSize(StreamingChunkSize size) noexcept;
// Mel frames one chunk yields.
[[nodiscard]] std::int64_t melFrames(StreamingChunkSize size) noexcept;
// chunkSamples / 16: 630 for ms320, which is the length of its chunk.
[[nodiscard]] std::int64_t durationMs(StreamingChunkSize size) noexcept;
// "160ms", "320ms", "1280ms": the sub-folder of the model set.
[[nodiscard]] std::string modelSubdirectory(StreamingChunkSize size);

}  // namespace sonavex
