// The two CTC model sets that keyword spotting can run on, with the hub
// repository each comes from and the name shown for it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Sonavex/shared/Repo.h"

namespace sonavex {

enum class CtcModelVariant { ctc110m, ctc06b };

[[nodiscard]] const std::array<CtcModelVariant, 2>& allCtcModelVariants() noexcept;
// "ctc110m", "ctc06b".
[[nodiscard]] std::string rawValue(CtcModelVariant variant);
// Exactly the two raw values; letter case matters.
[[nodiscard]] std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view text) noexcept;
[[nodiscard]] Repo repo(CtcModelVariant variant) noexcept;
[[nodiscard]] std::string displayName(CtcModelVariant variant);

}  // namespace sonavex
