// The SSML step of the synthesis front end: sub elements become their alias,
// say-as elements their spoken rendering, and phoneme elements their content
// with a forced pronunciation for it. A standard document's structure tags
// (speak, p, s, break, ...) give way to their text, and XML references are
// decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/tts/SSMLTypes.h"

namespace sonavex {

class SSMLProcessor {
public:
    // Never fails: markup that is neither a recognised element nor a
    // structure tag stays as written.
    // Each override's word index counts the words before its element's
    // content in the returned text. Ill-formed UTF-8 is read with U+FFFD.
    [[nodiscard]] static SSMLProcessingResult process(std::string_view text);

    // The rewrite without word indexes, for callers that rewrite the text
    // further before counting: the overrides in text order, and where the
    // content of each begins in the returned text (bytes).
    struct Rewrite {
        std::string text;
        std::vector<TtsPhoneticOverride> overrides;
        std::vector<std::size_t> contentStarts;
    };
    [[nodiscard]] static Rewrite rewrite(std::string_view wellFormedText);

    // The number of finished words before each position (ascending bytes of
    // `text`), counted in one pass.
    [[nodiscard]] static std::vector<std::int64_t> countWordsBefore(std::string_view text,
                                                                    const std::vector<std::size_t>& positions);

    // The ph value trimmed of spaces and tabs, split at spaces.
    [[nodiscard]] static std::vector<std::string> tokenizePhonemes(std::string_view ph);

    // Overrides in text order, sorted by word index; on a tie the later one
    // in the text comes first.
    [[nodiscard]] static std::vector<TtsPhoneticOverride> sortedByWord(std::vector<TtsPhoneticOverride> inTextOrder);
};

}  // namespace sonavex
