#include "Sonavex/diarization/DiarizerSegment.h"

#include <algorithm>

#include "Sonavex/diarization/DiarizerTimelineConfig.h"

namespace sonavex {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float confidence)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      confidence(confidence),
      frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float confidence) {
    const auto start = diarizerFramesFromSeconds(startTime, frameDurationSeconds);
    const auto end = diarizerFramesFromSeconds(endTime, frameDurationSeconds);
    return {speakerIndex, start, end, finalized, frameDurationSeconds, confidence};
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

void DiarizerSegment::extendEnd(std::int64_t frame) {
    endFrame = std::max(endFrame, frame);
}
void DiarizerSegment::extendStart(std::int64_t frame) {
    startFrame = std::min(startFrame, frame);
}

std::strong_ordering DiarizerSegment::operator<=>(const DiarizerSegment& other) const {
    if (auto order = startFrame <=> other.startFrame; order != 0) return order;
    if (auto order = endFrame <=> other.endFrame; order != 0) return order;
    return speakerIndex <=> other.speakerIndex;
}

}  // namespace sonavex
