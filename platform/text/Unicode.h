// Unicode character properties, normal forms and case mapping over UTF-8,
// independent of the user's locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// General categories, as ICU numbers them (UCharCategory).
enum class GeneralCategory : int {
    unassigned = 0,
    uppercaseLetter,
    lowercaseLetter,
    titlecaseLetter,
    modifierLetter,
    otherLetter,
    nonSpacingMark,
    enclosingMark,
    combiningSpacingMark,
    decimalDigitNumber,
    letterNumber,
    otherNumber,
    spaceSeparator,
    lineSeparator,
    paragraphSeparator,
    control,
    format,
    privateUse,
    surrogate,
    dashPunctuation,
    startPunctuation,
    endPunctuation,
    connectorPunctuation,
    otherPunctuation,
    mathSymbol,
    currencySymbol,
    modifierSymbol,
    otherSymbol,
    initialPunctuation,
    finalPunctuation,
};

[[nodiscard]] GeneralCategory generalCategory(char32_t scalar) noexcept;
[[nodiscard]] bool isAlphabetic(char32_t scalar) noexcept;
// Any numeric type: decimal digits, other digits and numerics (fractions, numerals).
[[nodiscard]] bool hasNumericType(char32_t scalar) noexcept;
[[nodiscard]] bool isWhiteSpace(char32_t scalar) noexcept;
[[nodiscard]] bool isEmoji(char32_t scalar) noexcept;
[[nodiscard]] bool isEmojiPresentation(char32_t scalar) noexcept;

// The characters of \s and \w in ICU regular expressions, and ICU's \b:
// combining marks and format characters stay with the character before them.
[[nodiscard]] bool isRegexSpace(char32_t scalar) noexcept;
[[nodiscard]] bool isRegexWordCharacter(char32_t scalar) noexcept;
[[nodiscard]] bool isRegexWordBoundary(std::string_view text, std::size_t byteOffset) noexcept;

// The first scalar of UTF-8 `text` (U+FFFD for a malformed start), or 0 when empty.
[[nodiscard]] char32_t firstScalar(std::string_view text) noexcept;

// `text` itself when it is well-formed UTF-8; otherwise a copy in which each
// ill-formed sequence is one U+FFFD, as ICU's conversion reads it.
[[nodiscard]] std::string wellFormedUtf8(std::string_view text);

// Canonical composition (NFC).
[[nodiscard]] std::string composed(std::string_view text);
// Lower case by Unicode's default mapping, whatever the user's locale.
[[nodiscard]] std::string lowercased(std::string_view text);
// Full case folding, for caseless comparison.
[[nodiscard]] std::string caseFolded(std::string_view text);

// The extended grapheme clusters of UTF-8 `text` as written, in order.
[[nodiscard]] std::vector<std::string_view> characters(std::string_view text);

}  // namespace platform::text
