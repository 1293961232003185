// The per-frame CTC log-probabilities of one model pass of the keyword
// spotter, or of its chunked pass over long audio, with the audio they cover.
#pragma once

#include <vector>

namespace sonavex {

struct CtcLogProbResult {
    // Per frame, natural-log probabilities indexed by CTC token id.
    std::vector<std::vector<float>> logProbs;
    // Seconds per frame, derived from the samples the frames cover.
    double frameDuration = 0;
    int totalFrames = 0;
    int audioSamplesUsed = 0;

    bool operator==(const CtcLogProbResult&) const = default;
};

}  // namespace sonavex
