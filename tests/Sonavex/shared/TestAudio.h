// Test audio made on the spot with libsndfile: tones in any container, rate
// and channel count, written to private temporary files.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Paths.h"

namespace testaudio {

constexpr double pi = 3.14159265358979323846;

// Channel c of frame i: amplitude(c) × sin(2π × frequency × i / rate).
inline float toneSample(std::size_t frame, int channel, double rate, double frequency = 440.0) {
    const double amplitude = 0.2 + 0.1 * channel;
    return static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(frame) / rate));
}

// The mean over channels of the tone above, i.e. what mono mixing yields.
inline double meanAmplitude(int channels) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += 0.2 + 0.1 * c;
    return sum / channels;
}

// Writes `frames` frames of the tone to `path` in `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_16 ...).
inline void writeTone(const std::filesystem::path& path, int format, int rate, int channels, std::size_t frames,
                      double frequency = 440.0) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(std::string("cannot write test audio: ") + sf_strerror(nullptr));
    std::vector<float> block;
    constexpr std::size_t blockFrames = 65536;
    for (std::size_t start = 0; start < frames; start += blockFrames) {
        const std::size_t count = std::min(blockFrames, frames - start);
        block.resize(count * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                block[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    toneSample(start + i, c, rate, frequency);
        sf_writef_float(file, block.data(), static_cast<sf_count_t>(count));
    }
    sf_close(file);
}

// A file removed at the end of the test.
struct ScratchFile {
    explicit ScratchFile(const std::string& suffix) : file("sonavex-test-", suffix) { file.close(); }
    [[nodiscard]] const std::filesystem::path& path() const { return file.path(); }
    platform::TemporaryFile file;
};

}  // namespace testaudio
