// Checks that text from outside (a server's error body, say) is well-formed
// UTF-8 before it is shown or logged as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// True when `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing beyond U+10FFFF.
[[nodiscard]] bool isValidUTF8(std::string_view text) noexcept;

// The offset of the first byte that starts no well-formed sequence (or starts
// one cut short by the end of the text); none for well-formed text.
[[nodiscard]] std::optional<std::size_t> firstInvalidUTF8Offset(std::string_view text) noexcept;

}  // namespace platform
