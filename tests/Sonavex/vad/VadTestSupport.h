// Helpers of the voice-activity tests: the scripted fixture models (whose
// probability is a chunk's largest absolute sample) and chunks built from the
// probabilities a test wants.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/vad/VadManager.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace vadtest {

inline const std::string modelFile = "silero-vad-unified-256ms-v6.0.0.mlmodelc";

// "silero-vad", "silero-vad-partial-names" or "silero-vad-missing-output".
inline std::filesystem::path fixtureFolder(const std::string& variant = "silero-vad") {
    return wrenly_test::fixtureModelFolder(variant);
}

inline platform::MLModel fixtureModel(const std::string& variant = "silero-vad") {
    return platform::MLModel::load(fixtureFolder(variant) / modelFile);
}

inline sonavex::VadConfig configWithThreshold(float threshold) {
    sonavex::VadConfig config;
    config.defaultThreshold = threshold;
    return config;
}

// `count` samples of silence but for one sample of `peak`, so the fixture
// model gives exactly `peak` (clamped to [0, 1]) for the chunk.
inline std::vector<float> chunkWithPeak(float peak, std::size_t count = 4096) {
    std::vector<float> chunk(count, 0.0f);
    if (count > 0) chunk[count / 2] = peak;
    return chunk;
}

// Consecutive 4096-sample chunks with these probabilities.
inline std::vector<float> scriptedAudio(const std::vector<float>& probabilities) {
    std::vector<float> samples;
    for (const float probability : probabilities) {
        const std::vector<float> chunk = chunkWithPeak(probability);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    return samples;
}

// Chunk results carrying only probabilities, for the segmentation detector.
inline std::vector<sonavex::VadResult> resultsWithProbabilities(const std::vector<float>& probabilities) {
    std::vector<sonavex::VadResult> results;
    for (const float probability : probabilities) results.push_back({probability, false, 0, {}});
    return results;
}

}  // namespace vadtest
