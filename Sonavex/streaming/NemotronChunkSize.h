// The two published chunk lengths of the cache-aware recogniser's model set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Sonavex/shared/Repo.h"

namespace sonavex {

enum class NemotronChunkSize { ms1120, ms560 };

// ms1120 first, as published.
[[nodiscard]] const std::array<NemotronChunkSize, 2>& allNemotronChunkSizes() noexcept;
// 1120 or 560.
[[nodiscard]] std::int64_t rawValue(NemotronChunkSize size) noexcept;
[[nodiscard]] std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(std::int64_t rawValue) noexcept;
[[nodiscard]] Repo repo(NemotronChunkSize size) noexcept;
// "nemotron_coreml_" + raw value + "ms".
[[nodiscard]] std::string subdirectory(NemotronChunkSize size);

}  // namespace sonavex
