// Small text operations of the recognition engines' logs and of the live
// recogniser's overlap removal. Texts are UTF-8; lengths count characters
// (code points), not bytes.
#pragma once

#include <string>
#include <string_view>

namespace rilo {

// The first `count` characters of `text`.
[[nodiscard]] std::string prefixCharacters(std::string_view text, std::size_t count);
[[nodiscard]] std::size_t characterCount(std::string_view text);
// `text` with its ends trimmed of blanks, tabs and, when `lineBreaks`, line breaks.
[[nodiscard]] std::string trimmed(std::string_view text, bool lineBreaks);
// `text` with ASCII letters in lower case.
[[nodiscard]] std::string lowercased(std::string_view text);
// Case-insensitive (ASCII) containment.
[[nodiscard]] bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace rilo
