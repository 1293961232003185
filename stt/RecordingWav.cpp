// The 16-bit mono WAV file in which a recording goes to a recogniser.
#include "stt/RecordingWav.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "audio/RecordingBytes.h"

namespace rilo {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void putText(std::vector<std::uint8_t>& out, const char (&text)[5]) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

// 1.0 and above, and not-a-number, give 32767; the rest is clamped at -1.0
// and truncated, so -32768 never appears.
std::int16_t pcm16(float x) {
    if (std::isnan(x) || x >= 1.0f) return 32767;
    return static_cast<std::int16_t>(std::max(x, -1.0f) * 32767.0f);
}

}  // namespace

std::vector<std::uint8_t> recordingWavData(std::span<const float> samples, std::int64_t sampleRate) {
    if (sampleRate < 0 || sampleRate >= (std::int64_t{1} << 31))
        throw std::invalid_argument("sample rate out of range for a WAV file");
    constexpr std::uint64_t largestData = 0xFFFFFFFFull - 36;
    if (samples.size() * 2ull > largestData) throw std::length_error("recording too long for a WAV file");
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    const auto rate = static_cast<std::uint32_t>(sampleRate);

    std::vector<std::uint8_t> out;
    out.reserve(44 + dataSize);
    putText(out, "RIFF");
    put32(out, 36 + dataSize);
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    putText(out, "data");
    put32(out, dataSize);
    for (const float sample : samples) put16(out, static_cast<std::uint16_t>(pcm16(sample)));
    return out;
}

void writeWAV(std::span<const std::uint8_t> floatData, std::int64_t sampleRate, int fd) {
    const auto data = recordingWavData(samplesOf(floatData), sampleRate);
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot write the WAV file");
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace rilo
