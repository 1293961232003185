// One step of a streaming diarizer's output: speaker probabilities of frames
// that will not change, then provisional probabilities of the frames after
// them, each frame-major with one value per speaker slot.
#pragma once

#include <cstdint>
#include <vector>

namespace sonavex {

struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    // As the producer counts frames; the timeline numbers frames itself.
    std::int64_t startFrame = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount);

    [[nodiscard]] std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // Frames count from the chunk's first finalized frame (its first tentative
    // frame for the tentative block); 0 for anything the chunk does not hold.
    [[nodiscard]] float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
    [[nodiscard]] float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;

    bool operator==(const DiarizerChunkResult&) const = default;
};

}  // namespace sonavex
