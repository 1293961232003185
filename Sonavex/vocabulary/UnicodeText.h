// The Unicode services that vocabulary terms and tokenizers rely on, over
// UTF-8 strings: full lower-casing independent of locale, compatibility
// composition, user-perceived characters and code-point classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonavex::unicode_text {

[[nodiscard]] std::string lowercased(std::string_view text);
[[nodiscard]] std::string nfkc(std::string_view text);
// Extended grapheme clusters, in order.
[[nodiscard]] std::vector<std::string> graphemes(std::string_view text);
// The code points of well-formed UTF-8 text (ill-formed bytes become U+FFFD).
[[nodiscard]] std::vector<char32_t> codePoints(std::string_view text);
// The text with canonical decomposition applied, marks dropped and the rest recomposed.
[[nodiscard]] std::string withoutMarks(std::string_view text);
// Canonical composition (NFC), for comparing texts as Unicode does.
[[nodiscard]] std::string nfc(std::string_view text);

// The text without the code points that satisfy `test` at either end.
[[nodiscard]] std::string_view trimmed(std::string_view text, bool (*test)(char32_t) noexcept);

[[nodiscard]] bool isControlOrFormat(char32_t c) noexcept;       // Cc, Cf
[[nodiscard]] bool isDecimalDigit(char32_t c) noexcept;          // Nd
[[nodiscard]] bool isLetterOrMark(char32_t c) noexcept;          // L, M
[[nodiscard]] bool isHorizontalWhitespace(char32_t c) noexcept;  // Zs and the tab
[[nodiscard]] bool isWhitespace(char32_t c) noexcept;            // the White_Space property
// U+000A to U+000D, U+0085, U+2028, U+2029.
[[nodiscard]] bool isLineBreak(char32_t c) noexcept;

}  // namespace sonavex::unicode_text
