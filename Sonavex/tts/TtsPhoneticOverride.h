// One forced pronunciation of the synthesis front end: the word at an index of
// the spoken text and the phonemes the synthesiser must use for it, from an
// SSML phoneme element or an inline [word](/phonemes/) span.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonavex {

struct TtsPhoneticOverride {
    std::int64_t wordIndex = 0;             // among the words of the spoken text, from 0
    std::vector<std::string> tokens;        // the phonemes split at whitespace
    std::vector<std::string> scalarTokens;  // one string per Unicode scalar, spaces included
    std::string raw;                        // the phoneme text as given
    std::string word;                       // the word it stands for

    bool operator==(const TtsPhoneticOverride&) const = default;
};

}  // namespace sonavex
