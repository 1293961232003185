// The WAV writer: RIFF header and little-endian 16-bit samples.
#include "Sonavex/shared/AudioWAV.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace sonavex {

namespace {

void appendText(std::vector<std::uint8_t>& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

void appendUInt32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendUInt16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// NaN and infinities carry no sound; they are written as silence instead of
// poisoning the peak or turning into undefined integers.
float finiteOrSilence(float sample) {
    return std::isfinite(sample) ? sample : 0.0f;
}

}  // namespace

std::vector<std::uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate) {
    if (static_cast<std::uint64_t>(samples.size()) > maximumSamples)
        throw std::length_error("too many samples for one WAV file");
    if (!(sampleRate >= 0.0 && sampleRate < 4294967296.0))
        throw std::invalid_argument("sample rate out of range for a WAV file");

    float peak = 0.0f;
    for (float sample : samples) peak = std::max(peak, std::fabs(finiteOrSilence(sample)));

    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    const auto byteRate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(sampleRate * 2.0));

    std::vector<std::uint8_t> bytes;
    bytes.reserve(44 + static_cast<std::size_t>(dataBytes));
    appendText(bytes, "RIFF");
    appendUInt32(bytes, dataBytes + 36);
    appendText(bytes, "WAVE");
    appendText(bytes, "fmt ");
    appendUInt32(bytes, 16);
    appendUInt16(bytes, 1);
    appendUInt16(bytes, 1);
    appendUInt32(bytes, rate);
    appendUInt32(bytes, byteRate);
    appendUInt16(bytes, 2);
    appendUInt16(bytes, 16);
    appendText(bytes, "data");
    appendUInt32(bytes, dataBytes);
    for (float sample : samples) {
        const float normalised = peak > 0.0f ? finiteOrSilence(sample) / peak : finiteOrSilence(sample);
        const auto value = static_cast<std::int16_t>(std::clamp(normalised, -1.0f, 1.0f) * 32767.0f);
        appendUInt16(bytes, static_cast<std::uint16_t>(value));
    }
    return bytes;
}

}  // namespace sonavex
