// Embeddings of the speaker database's length at chosen cosine distances.
#pragma once

#include <cmath>
#include <vector>

#include "Sonavex/diarization/chunked/SpeakerManager.h"

namespace speaker_test {

// The unit vector along axis `axis`.
inline std::vector<float> axis(std::size_t axis) {
    std::vector<float> vector(sonavex::SpeakerManager::embeddingSize, 0.0f);
    vector[axis] = 1.0f;
    return vector;
}

// A unit vector at cosine distance `distance` from axis(from), turned towards axis(towards).
inline std::vector<float> atDistance(std::size_t from, std::size_t towards, float distance) {
    const float cosine = 1.0f - distance;
    std::vector<float> vector = axis(from);
    vector[towards] = std::sqrt(1.0f - cosine * cosine);
    vector[from] = cosine;
    return vector;
}

}  // namespace speaker_test
