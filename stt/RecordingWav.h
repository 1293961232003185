// The temporary WAV file through which both batch engines hand a recording to
// a recogniser: canonical RIFF/WAVE, 16-bit integer PCM, one channel, the
// samples converted one for one with no normalisation, dithering or resampling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace rilo {

// The file's bytes for `samples` at `sampleRate`. Throws std::invalid_argument
// for a rate below 0 or of 2^31 and more, and std::length_error when the data
// would not fit the header's 32-bit sizes, so no malformed header is made.
[[nodiscard]] std::vector<std::uint8_t> recordingWavData(std::span<const float> samples, std::int64_t sampleRate);

// Writes the file for a recording's bytes (32-bit floats; trailing bytes that
// make no whole float are ignored) to the open descriptor `fd` in one piece.
// Throws the errors above, or std::system_error when writing fails.
void writeWAV(std::span<const std::uint8_t> floatData, std::int64_t sampleRate, int fd);

}  // namespace rilo
