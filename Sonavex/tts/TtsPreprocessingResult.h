// What the synthesis front end hands the synthesiser: the text to speak and
// the forced pronunciations of some of its words.
#pragma once

#include <string>
#include <vector>

#include "Sonavex/tts/TtsPhoneticOverride.h"

namespace sonavex {

struct TtsPreprocessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending by word index

    bool operator==(const TtsPreprocessingResult&) const = default;
};

}  // namespace sonavex
