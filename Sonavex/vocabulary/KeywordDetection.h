// One custom-vocabulary term found in a stretch of audio by the keyword
// spotter: its word-spotting score and where its last token was read, in
// frames of the log-probability matrix and in seconds.
#pragma once

#include "Sonavex/vocabulary/CustomVocabularyTerm.h"

namespace sonavex {

struct KeywordDetection {
    CustomVocabularyTerm term;
    // The alignment's summed log-probability per non-wildcard keyword token.
    float score = 0;
    int totalFrames = 0;
    int startFrame = 0;
    int endFrame = 0;
    double startTime = 0;
    double endTime = 0;

    bool operator==(const KeywordDetection&) const = default;
};

}  // namespace sonavex
