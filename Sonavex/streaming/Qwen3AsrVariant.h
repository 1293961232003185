// The two builds of the decoder-language-model recogniser's model set on the
// hub: full precision and 8-bit weights. Both live in one hub repository, in
// sub-folders "f32" and "int8", cached under qwen3-asr-0.6b/f32 and /int8.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "Sonavex/shared/Repo.h"

namespace sonavex {

enum class Qwen3AsrVariant { f32, int8 };

[[nodiscard]] const std::array<Qwen3AsrVariant, 2>& allQwen3AsrVariants() noexcept;
// "f32", "int8".
[[nodiscard]] std::string_view rawValue(Qwen3AsrVariant variant) noexcept;
// Exactly "f32" or "int8"; nothing else.
[[nodiscard]] std::optional<Qwen3AsrVariant> qwen3AsrVariantFromRawValue(std::string_view text) noexcept;
// Repo::qwen3Asr, Repo::qwen3AsrInt8.
[[nodiscard]] Repo repo(Qwen3AsrVariant variant) noexcept;

}  // namespace sonavex
