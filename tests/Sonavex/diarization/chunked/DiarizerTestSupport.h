// Helpers of the chunked diarizer's tests. The fixture models read their
// script from the audio in frames of 270 samples: samples 0..6 of a frame are
// its powerset class scores and sample 10 its voice (v / 100). The embedding
// model answers 0.02 times the masked frame count at each voice's index, so
// distinct voices never match and a voice in n masked frames has norm 0.02 n.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Sonavex/diarization/chunked/DiarizerModels.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace diarizertest {

inline constexpr std::int64_t frameSamples = 270;
inline constexpr std::int64_t frameCount = 589;
inline constexpr std::int64_t chunkSamples = 160000;
inline constexpr double frameSeconds = 0.016875;
inline const std::string segmentationFile = "pyannote_segmentation.mlmodelc";
inline const std::string embeddingFile = "wespeaker_v2.mlmodelc";

// Powerset classes by the local speakers they mark.
enum SpeakerClass : int { silence = 0, speaker0 = 1, speaker1 = 2, speaker2 = 3, speakers01 = 4, speakers02 = 5 };

// "diarizer", "diarizer-missing-outputs", "diarizer-short-embedding",
// "diarizer-eight-classes" or "diarizer-probe".
inline std::filesystem::path fixtureFolder(const std::string& variant = "diarizer") {
    return wrenly_test::fixtureModelFolder(variant);
}

inline sonavex::DiarizerModels fixtureModels(const std::string& segmentationVariant = "diarizer",
                                             const std::string& embeddingVariant = "diarizer") {
    return sonavex::DiarizerModels::load(fixtureFolder(segmentationVariant) / segmentationFile,
                                         fixtureFolder(embeddingVariant) / embeddingFile);
}

// The frame grid of a chunk that starts at chunkStart; a chunk's script does
// not show in a chunk whose start differs from it by 11 to 259 samples modulo
// 270, since each frame's script sits in its first 11 samples.
struct Script {
    std::vector<float>& samples;
    std::int64_t chunkStart = 0;

    // Frames [first, end) won by the class, spoken by the voice (0: none).
    void speak(std::int64_t first, std::int64_t end, int powersetClass, int voice) const {
        for (std::int64_t frame = first; frame < end; ++frame) {
            std::array<float, 7> scores{};
            scores[static_cast<std::size_t>(powersetClass)] = 1.0f;
            setFrame(frame, scores, voice);
        }
    }
    void setFrame(std::int64_t frame, const std::array<float, 7>& scores, int voice = 0) const {
        const std::int64_t start = chunkStart + frame * frameSamples;
        for (std::size_t c = 0; c < scores.size(); ++c) set(start + static_cast<std::int64_t>(c), scores[c]);
        set(start + 10, static_cast<float>(voice) / 100.0f);
    }
    void set(std::int64_t index, float value) const {
        if (index >= 0 && index < static_cast<std::int64_t>(samples.size()))
            samples[static_cast<std::size_t>(index)] = value;
    }
};

// The time of frame k of a chunk at `offset` seconds, as the diarizer writes it.
inline float frameTime(double offset, std::int64_t frame) {
    return static_cast<float>(offset + static_cast<double>(frame) * frameSeconds);
}

}  // namespace diarizertest
