// A recording as the capture classes hand it out and the batch engines take
// it: consecutive 32-bit IEEE-754 floats, little-endian, one channel, 16000
// samples per second. These helpers convert between the bytes and samples.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace rilo {

using RecordingBytes = std::vector<std::uint8_t>;

inline constexpr double recordingSampleRate = 16000;
inline constexpr std::size_t bytesPerSample = 4;

static_assert(sizeof(float) == 4 && std::endian::native == std::endian::little,
              "recordings are stored as the machine's own little-endian floats");

inline void appendSamples(RecordingBytes& bytes, std::span<const float> samples) {
    const std::size_t start = bytes.size();
    bytes.resize(start + samples.size_bytes());
    if (!samples.empty()) std::memcpy(bytes.data() + start, samples.data(), samples.size_bytes());
}

// The most audio a recording keeps in memory: 30 minutes. A meeting goes on
// far longer; beyond this its audio still reaches the live recognisers, and
// only the batch transcription at stop (used when nothing was recognised
// live) sees no more than the first 30 minutes.
inline constexpr std::size_t maximumRecordingBytes = std::size_t{30} * 60 * 16000 * bytesPerSample;

// Appends what fits under `limit` bytes (whole samples); returns how many
// samples did not fit.
inline std::size_t appendSamplesUpTo(RecordingBytes& bytes, std::span<const float> samples, std::size_t limit) {
    const std::size_t room = bytes.size() >= limit ? 0 : (limit - bytes.size()) / bytesPerSample;
    const std::size_t kept = std::min(room, samples.size());
    appendSamples(bytes, samples.first(kept));
    return samples.size() - kept;
}

// The whole floats of `bytes`; trailing bytes that make no whole float are ignored.
[[nodiscard]] inline std::vector<float> samplesOf(std::span<const std::uint8_t> bytes) {
    std::vector<float> samples(bytes.size() / bytesPerSample);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * bytesPerSample);
    return samples;
}

[[nodiscard]] inline double durationOf(std::span<const std::uint8_t> bytes) {
    return static_cast<double>(bytes.size() / bytesPerSample) / recordingSampleRate;
}

}  // namespace rilo
