// What the keyword spotter returns: its detections together with the whole
// log-probability matrix they were read from, so that the vocabulary
// rescorer can score its own candidates on the same frames.
#pragma once

#include <vector>

#include "Sonavex/vocabulary/KeywordDetection.h"

namespace sonavex {

struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    // Per frame, natural-log probabilities indexed by CTC token id.
    std::vector<std::vector<float>> logProbs;
    // Seconds per frame.
    double frameDuration = 0;
    int totalFrames = 0;

    bool operator==(const SpotKeywordsResult&) const = default;
};

}  // namespace sonavex
