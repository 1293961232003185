#include "Sonavex/diarization/DiarizerChunkResult.h"

namespace sonavex {

namespace {

float valueAt(const std::vector<float>& predictions, std::int64_t frameCount, std::int64_t speaker, std::int64_t frame,
              std::int64_t numSpeakers) {
    if (speaker < 0 || frame < 0 || speaker >= numSpeakers || frame >= frameCount) return 0;
    std::int64_t position = 0;
    if (__builtin_mul_overflow(frame, numSpeakers, &position) || __builtin_add_overflow(position, speaker, &position)) {
        return 0;
    }
    // A chunk whose counts overstate its lists answers 0 rather than reading past them.
    if (position >= static_cast<std::int64_t>(predictions.size())) return 0;
    return predictions[static_cast<std::size_t>(position)];
}

}  // namespace

DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                                         std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
    return valueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return valueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace sonavex
