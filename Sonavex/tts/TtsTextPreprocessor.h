// The entry of the synthesis text front end: turns the text a caller wants
// spoken into words the synthesiser can pronounce one by one, with forced
// pronunciations by word index. Understands a subset of SSML (phoneme, sub,
// say-as) and the inline forms [word](alias) and [word](/phonemes/), and
// words numbers, amounts, clock times, units and abbreviations.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sonavex/tts/TtsPhoneticOverride.h"
#include "Sonavex/tts/TtsPreprocessingResult.h"

namespace platform::text {
class Regex;
}

namespace sonavex {

class TtsTextPreprocessor {
public:
    // Never fails: whatever cannot be read stays in the text. Ill-formed
    // UTF-8 is read with U+FFFD; the result is always well-formed.
    [[nodiscard]] static TtsPreprocessingResult preprocessDetailed(std::string_view text);

    // \[[^\[\]]{1,256}\]\(\s*([^\)]{1,512}?)\s*\), compiled once.
    [[nodiscard]] static const platform::text::Regex& aliasRegex();

    struct PhoneticSpan {
        std::string word;
        std::string raw;
        std::vector<std::string> tokens;
        std::vector<std::string> scalarTokens;
        std::size_t next = 0;  // just past the ")"
    };
    // The [word](/phonemes/) span that starts at the "[" at `start`, if any.
    [[nodiscard]] static std::optional<PhoneticSpan> parsePhoneticSpan(std::string_view text, std::size_t start);

    // The phoneme text split at runs of whitespace (the trimmed text alone
    // when that gives fewer than two pieces), and split into its scalars.
    [[nodiscard]] static std::pair<std::vector<std::string>, std::vector<std::string>> tokenizePhonemeString(
        std::string_view phonemes);

    // Two lists ascending by word index merged into one; on a tie the SSML
    // override comes first.
    [[nodiscard]] static std::vector<TtsPhoneticOverride> mergePhoneticOverrides(
        std::vector<TtsPhoneticOverride> ssmlOverrides, std::vector<TtsPhoneticOverride> markdownOverrides);
};

}  // namespace sonavex
