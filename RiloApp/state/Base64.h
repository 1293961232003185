// Standard Base64 (RFC 4648, with padding, no line breaks): how a screenshot
// travels to the web service inside a JSON string.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rilo {

[[nodiscard]] std::string base64Encoded(std::span<const std::uint8_t> bytes);

}  // namespace rilo
