#include "Sonavex/vocabulary/CtcModelVariant.h"

namespace sonavex {

const std::array<CtcModelVariant, 2>& allCtcModelVariants() noexcept {
    static constexpr std::array<CtcModelVariant, 2> variants{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
    return variants;
}

std::string rawValue(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view text) noexcept {
    for (CtcModelVariant variant : allCtcModelVariants())
        if (text == (variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b")) return variant;
    return std::nullopt;
}

Repo repo(CtcModelVariant variant) noexcept {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

std::string displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

}  // namespace sonavex
