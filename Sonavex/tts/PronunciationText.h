// Small text helpers shared by the pronunciation code: scalars of UTF-8 text,
// and the composed and lower-cased forms with a fast path for plain ASCII,
// which is what nearly every word that reaches a lexicon or a model is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonavex::pronunciation_text {

// The scalars of well-formed UTF-8 (check it first); a malformed sequence
// reads as U+FFFD.
[[nodiscard]] std::vector<char32_t> scalars(std::string_view text);
void appendScalar(std::string& text, char32_t scalar);

[[nodiscard]] bool isASCII(std::string_view text) noexcept;
// Canonical composition, so that canonically equivalent texts are equal bytes.
[[nodiscard]] std::string composed(std::string_view text);
// Unicode's default lower case, composed.
[[nodiscard]] std::string lowercasedComposed(std::string_view text);

}  // namespace sonavex::pronunciation_text
