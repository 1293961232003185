// Small text operations of the recognition engines' logs and of the live
// recogniser's overlap removal. Texts are UTF-8; prefixes count code points,
// not bytes. Lengths and trimming are Unicode's (core/UnicodeText.h).
#pragma once

#include <string>
#include <string_view>

namespace rilo {

// The first `count` characters of `text`.
[[nodiscard]] std::string prefixCharacters(std::string_view text, std::size_t count);
// `text` with ASCII letters in lower case.
[[nodiscard]] std::string lowercased(std::string_view text);
// Case-insensitive (ASCII) containment.
[[nodiscard]] bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace rilo
