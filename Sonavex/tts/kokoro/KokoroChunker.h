// Cuts the normalised text of one synthesis into chunks of phoneme tokens,
// each small enough for one Kokoro model call. Sentences are merged while
// they are short and long ones are split at their clauses; every word's
// tokens come from a forced pronunciation, the user's lexicon, the engine's
// lexicons, English suffix rules, a grapheme-to-phoneme model, number words
// or letter names, restricted to the tokens the model knows. The chunker has
// no instances and no state beyond its constant tables.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/MultilingualG2PLanguage.h"
#include "Sonavex/tts/TtsCustomLexicon.h"
#include "Sonavex/tts/TtsPhoneticOverride.h"
#include "Sonavex/tts/kokoro/TextChunk.h"

namespace sonavex {

enum class AtomKind { word, punctuation };

// One word or punctuation mark of a text; `text` is the word as written
// (apostrophe variants made "'") or the single mark.
struct AtomToken {
    std::string text;
    AtomKind kind = AtomKind::word;
    bool operator==(const AtomToken&) const = default;
};

namespace KokoroChunker {

using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
using TokenSet = std::unordered_set<std::string>;
using Tokens = std::vector<std::string>;

// Subsystem "com.sonavex.tts", category "KokoroChunker".
[[nodiscard]] const AppLogger& logger();

// The chunks of `text` in order; empty for a blank text or when no word
// yields a token. Throws what a grapheme-to-phoneme model throws.
[[nodiscard]] std::vector<TextChunk> chunk(const std::string& text, const Lexicon& wordToPhonemes,
                                           const Lexicon& caseSensitiveLexicon,
                                           const std::optional<TtsCustomLexicon>& customLexicon,
                                           std::int64_t targetTokens, bool hasLanguageToken,
                                           const TokenSet& allowedPhonemes,
                                           const std::vector<TtsPhoneticOverride>& phoneticOverrides,
                                           std::optional<MultilingualG2PLanguage> multilingualLanguage);

// The steps of `chunk`, open to tests and benchmarks.

[[nodiscard]] std::int64_t capacityFor(std::int64_t targetTokens, bool hasLanguageToken);

[[nodiscard]] std::vector<std::string> mergeShortSentences(const std::vector<std::string>& sentences,
                                                           const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
                                                           const std::optional<TtsCustomLexicon>& customLexicon,
                                                           const TokenSet& allowed, std::int64_t capacity,
                                                           std::optional<MultilingualG2PLanguage> multilingualLanguage);

// Empty when a fragment after the first alone exceeds the capacity.
[[nodiscard]] std::vector<std::string> reassembleFragments(const std::vector<std::string>& fragments,
                                                           const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
                                                           const std::optional<TtsCustomLexicon>& customLexicon,
                                                           const TokenSet& allowed, std::int64_t capacity,
                                                           std::optional<MultilingualG2PLanguage> multilingualLanguage);

[[nodiscard]] std::vector<TextChunk> buildChunks(
    std::string_view segment, const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
    const std::optional<TtsCustomLexicon>& customLexicon, const TokenSet& allowed, std::int64_t capacity,
    std::int64_t& wordIndex, const std::vector<TtsPhoneticOverride>& overrides, std::size_t& overrideIndex,
    std::optional<MultilingualG2PLanguage> multilingualLanguage);

[[nodiscard]] Tokens resolveOverride(const TtsPhoneticOverride& override, const TokenSet& allowed);

// Exact up to `capacity`; any count above it only says the segment is too long.
[[nodiscard]] std::int64_t tokenCountForSegment(std::string_view segment, const Lexicon& lexicon,
                                                const Lexicon& caseSensitiveLexicon,
                                                const std::optional<TtsCustomLexicon>& customLexicon,
                                                const TokenSet& allowed, std::int64_t capacity,
                                                std::optional<MultilingualG2PLanguage> multilingualLanguage);

[[nodiscard]] std::string appendSegment(std::string text, std::string_view piece);
[[nodiscard]] std::vector<std::string> splitByPunctuation(std::string_view text);
// The sentences and the text's dominant language code ("en" when none stands out).
[[nodiscard]] std::pair<std::vector<std::string>, std::string> splitIntoSentences(std::string_view text);
[[nodiscard]] std::string collapseNewlines(std::string_view text);
// Without the whitespace and line breaks at either end.
[[nodiscard]] std::string_view trimmed(std::string_view text);

[[nodiscard]] std::vector<AtomToken> tokenizeAtoms(std::string_view text);
[[nodiscard]] bool isWordCharacter(std::string_view character);
[[nodiscard]] std::string normalize(std::string_view word);

// The word's tokens, or nothing, in which case its lookup form joins `missing`.
[[nodiscard]] std::optional<Tokens> resolvePhonemes(std::string_view word, const std::string& normalized,
                                                    const Lexicon& lexicon, const Lexicon& caseSensitiveLexicon,
                                                    const TokenSet& allowed, std::set<std::string>& missing,
                                                    std::optional<MultilingualG2PLanguage> multilingualLanguage);

[[nodiscard]] std::optional<Tokens> stemS(const std::string& word, const Lexicon& lexicon, const TokenSet& allowed);
[[nodiscard]] std::optional<Tokens> stemEd(const std::string& word, const Lexicon& lexicon, const TokenSet& allowed);
[[nodiscard]] std::optional<Tokens> stemIng(const std::string& word, const Lexicon& lexicon, const TokenSet& allowed);
[[nodiscard]] Tokens appendSSuffix(Tokens tokens);
[[nodiscard]] Tokens appendEdSuffix(Tokens tokens);
[[nodiscard]] Tokens appendIngSuffix(Tokens tokens);
[[nodiscard]] std::optional<std::vector<std::string>> spelledOutTokens(const std::string& word);

[[nodiscard]] const std::unordered_map<std::string, Tokens>& letterPronunciations();

}  // namespace KokoroChunker
}  // namespace sonavex
