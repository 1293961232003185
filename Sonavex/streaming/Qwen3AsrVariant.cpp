#include "Sonavex/streaming/Qwen3AsrVariant.h"

namespace sonavex {

const std::array<Qwen3AsrVariant, 2>& allQwen3AsrVariants() noexcept {
    static constexpr std::array<Qwen3AsrVariant, 2> variants{Qwen3AsrVariant::f32, Qwen3AsrVariant::int8};
    return variants;
}

std::string_view rawValue(Qwen3AsrVariant variant) noexcept {
    return variant == Qwen3AsrVariant::f32 ? "f32" : "int8";
}

std::optional<Qwen3AsrVariant> qwen3AsrVariantFromRawValue(std::string_view text) noexcept {
    for (const Qwen3AsrVariant variant : allQwen3AsrVariants())
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

Repo repo(Qwen3AsrVariant variant) noexcept {
    return variant == Qwen3AsrVariant::f32 ? Repo::qwen3Asr : Repo::qwen3AsrInt8;
}

}  // namespace sonavex
