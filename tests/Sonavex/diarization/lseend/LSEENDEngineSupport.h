// The generated LS-EEND step models (tests/fixtures/models/ls_eend.py) as
// descriptors, and the audio that drives them.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/diarization/lseend/LSEENDModelDescriptor.h"
#include "Sonavex/shared/AudioWAV.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace lseendtest {

inline const std::string fixtureStem = "AMI/ls_eend_ami_step";

// One of "ls-eend", "ls-eend-no-top-buffer", "ls-eend-two-columns",
// "ls-eend-fails" (fails on its fifth step), "ls-eend-short-logits",
// "ls-eend-no-delay"; "ls-eend-package" holds the plain model uncompiled.
inline sonavex::LSEENDModelDescriptor fixtureDescriptor(const std::string& set = "ls-eend",
                                                        const std::string& extension = ".mlmodelc") {
    const std::filesystem::path folder = wrenly_test::fixtureModelFolder(set);
    return {sonavex::ModelNames::LSEEND::Variant::ami, folder / (fixtureStem + extension),
            folder / (fixtureStem + ".json")};
}

// `count` samples of a tone over faint noise, silent before `startSeconds`.
// The tone fades in over 50 ms: an abrupt start would click across every band.
inline std::vector<float> toneAudio(double frequency, std::size_t count, double startSeconds = 0.0,
                                    int sampleRate = 8000) {
    std::vector<float> audio(count);
    std::uint32_t noise = 7;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / sampleRate;
        const double fade = std::clamp((t - startSeconds) / 0.05, 0.0, 1.0);
        const double tone = 0.5 * (0.5 - 0.5 * std::cos(M_PI * fade)) * std::sin(2 * M_PI * frequency * t);
        audio[i] = static_cast<float>(tone + ((noise >> 8) / 16777216.0 - 0.5) * 0.02);
    }
    return audio;
}

inline void writeWav(const std::filesystem::path& file, const std::vector<float>& samples, double sampleRate) {
    const std::vector<std::uint8_t> bytes = sonavex::AudioWAV::data(samples, sampleRate);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lseendtest
