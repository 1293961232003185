// Encodes float samples as an in-memory 16-bit mono PCM WAV file, the form in
// which the speech synthesisers hand out their audio.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavex {

struct AudioWAV {
    // The most samples one file holds: its data size is a 32-bit field that
    // also counts the 36 header bytes after it.
    static constexpr std::uint64_t maximumSamples = (0xFFFFFFFFull - 36) / 2;

    // The samples are peak-normalised (the loudest reaches full scale), clamped
    // to [-1, 1] and scaled by 32767, after a 44-byte header. Throws
    // std::length_error when the data would not fit the header's 32-bit sizes and
    // std::invalid_argument for a rate outside 0 … 4294967295 Hz.
    [[nodiscard]] static std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate);
};

}  // namespace sonavex
