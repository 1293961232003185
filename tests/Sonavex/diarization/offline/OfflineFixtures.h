// Helpers of the offline diarizer's tests: the scripted fixture models (whose
// frame classes, voices and projections the audio and the embeddings decide;
// see tests/fixtures/models/offline_diarizer.py) and the inputs they take.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

namespace offlinetest {

// The plain set as the hub serves it.
inline std::filesystem::path offlineSetFolder() {
    return wrenly_test::fixtureModelFolder("speaker-diarization-offline");
}

// "Segmentation", "FBank", "Embedding" or "PldaRho" of the plain set, or of
// a variant folder ("fbank-no-audio", "plda-batch", ...).
inline platform::MLModel offlineModel(const std::string& name, const std::string& variant = "") {
    const std::filesystem::path folder =
        variant.empty() ? offlineSetFolder() : wrenly_test::fixtureModelFolder("offline-variants") / variant;
    return platform::MLModel::load(folder / (name + ".mlmodelc"));
}

// An embedding of 256 values, all 0 but `value` at `index`.
inline std::vector<float> embeddingWith(std::size_t index, float value) {
    std::vector<float> embedding(256, 0.0f);
    embedding[index] = value;
    return embedding;
}

}  // namespace offlinetest
