// Long recordings of speakers taking turns for the offline diarizer's
// benchmarks: the scripted fixture models hear a tone's level as its speaker,
// so each turn is a tone at one level (0 is a pause).
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

namespace benchsupport {

// `seconds` of 16-bit mono WAV at `sampleRate`; turn k lasts `turnSeconds` and
// takes levels[k % levels.size()].
inline void writeSpeakerTurns(const std::filesystem::path& path, int sampleRate, int seconds,
                              std::span<const float> levels, int turnSeconds) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<float> second(static_cast<std::size_t>(sampleRate));
    for (int s = 0; s < seconds; ++s) {
        const float level = levels[static_cast<std::size_t>(s / turnSeconds) % levels.size()];
        for (int i = 0; i < sampleRate; ++i)
            second[static_cast<std::size_t>(i)] = level * std::sin(0.05f * static_cast<float>(i));
        sf_writef_float(out, second.data(), sampleRate);
    }
    sf_close(out);
}

}  // namespace benchsupport
