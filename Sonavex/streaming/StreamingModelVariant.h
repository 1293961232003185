// The five published streaming model variants a caller can ask for, with their
// names, model repositories and chunk sizes, and the recogniser family that
// runs each.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Sonavex/shared/Repo.h"
#include "Sonavex/streaming/NemotronChunkSize.h"
#include "Sonavex/streaming/StreamingChunkSize.h"

namespace sonavex {

enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron560ms,
    nemotron1120ms
};

enum class EngineFamily { parakeetEou, nemotron };

// In declaration order: parakeetEou160ms first, nemotron1120ms last.
[[nodiscard]] const std::array<StreamingModelVariant, 5>& allStreamingModelVariants() noexcept;
// "parakeet-eou-320ms", ...
[[nodiscard]] std::string rawValue(StreamingModelVariant variant);
// Exactly the five raw texts, case-sensitive.
[[nodiscard]] std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view text) noexcept;
// "Parakeet EOU 120M (320ms)", ...
[[nodiscard]] std::string displayName(StreamingModelVariant variant);
[[nodiscard]] EngineFamily engineFamily(StreamingModelVariant variant) noexcept;
[[nodiscard]] Repo repo(StreamingModelVariant variant) noexcept;
// The end-of-utterance chunk size; none for the cache-aware variants.
[[nodiscard]] std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) noexcept;
// The cache-aware chunk size; none for the end-of-utterance variants.
[[nodiscard]] std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) noexcept;

// "parakeet-eou" or "nemotron".
[[nodiscard]] std::string rawValue(EngineFamily family);
[[nodiscard]] std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view text) noexcept;

}  // namespace sonavex
