// Sentences, punctuation tokens and the dominant language of a text, for the
// speech synthesiser's chunker. ICU's sentence and word break rules cut the
// text; libexttextcat's n-gram profiles name its language.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// A byte range [begin, end) of a UTF-8 text.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextRange&) const = default;
};

// The sentences of UTF-8 `text` by ICU's rules for `language` (a language
// code such as "en"; the root rules for an unknown one), covering the whole
// text in order. Ill-formed UTF-8 must be replaced before the call.
[[nodiscard]] std::vector<TextRange> sentenceRanges(std::string_view text, const std::string& language);

// The word-level tokens of `text` that consist of punctuation only (Unicode
// categories Pc, Pd, Ps, Pe, Pi, Pf, Po), in order.
[[nodiscard]] std::vector<TextRange> punctuationTokens(std::string_view text);

// The language code of the language the text is most likely written in
// ("en", "de", ...), judged on its first 8 KiB; empty when no language stands
// out or the text is too short.
[[nodiscard]] std::string dominantLanguage(std::string_view text);

}  // namespace platform::text
