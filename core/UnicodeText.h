// The Unicode operations the application's text rules need, on UTF-8 text:
// full lower-casing, user-perceived characters (extended grapheme clusters,
// each in composed form so that canonically equivalent characters compare
// equal), lengths in those characters, trimming of Unicode white space and
// canonical equivalence of whole texts. Invalid UTF-8 is read with
// replacement characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rilo::unicode_text {

// Full Unicode lower-casing, independent of the user's locale.
[[nodiscard]] std::string lowercased(std::string_view text);

// The extended grapheme clusters of `text`, each normalised to NFC (UTF-16).
[[nodiscard]] std::vector<std::u16string> graphemeClusters(std::string_view text);

// The length of `text` in user-perceived characters: a letter with combining
// accents, or an emoji with its skin tone, counts once.
[[nodiscard]] std::size_t characterCount(std::string_view text);

// The first or last `count` user-perceived characters of `text` (all of it
// when shorter), as the original bytes: a cut never splits a character, so
// valid UTF-8 stays valid. Only the characters taken are examined, so a tail
// of a long text costs no more than the tail.
[[nodiscard]] std::string_view firstCharacters(std::string_view text, std::size_t count);
[[nodiscard]] std::string_view lastCharacters(std::string_view text, std::size_t count);

// `text` without white space at either end, Unicode's included (the
// White_Space property: no-break and ideographic spaces too). Line breaks
// (U+000A to U+000D, U+0085, U+2028, U+2029) are trimmed only when
// `lineBreaks` is true. Invalid UTF-8 is never trimmed.
[[nodiscard]] std::string trimmed(std::string_view text, bool lineBreaks = true);

// True when the texts are canonically equivalent (equal after NFC normalisation).
[[nodiscard]] bool canonicallyEquivalent(std::string_view first, std::string_view second);

}  // namespace rilo::unicode_text
