#include "Sonavex/streaming/StreamingModelVariant.h"

namespace sonavex {

namespace {

struct VariantRow {
    StreamingModelVariant variant;
    std::string_view rawValue;
    std::string_view displayName;
    EngineFamily family;
    Repo repo;
    std::optional<StreamingChunkSize> eouChunkSize;
    std::optional<NemotronChunkSize> nemotronChunkSize;
};

constexpr std::array<VariantRow, 5> rows{{
    {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)",
     EngineFamily::parakeetEou, Repo::parakeetEou160, StreamingChunkSize::ms160, std::nullopt},
    {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)",
     EngineFamily::parakeetEou, Repo::parakeetEou320, StreamingChunkSize::ms320, std::nullopt},
    {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)",
     EngineFamily::parakeetEou, Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt},
    {StreamingModelVariant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", EngineFamily::nemotron,
     Repo::nemotronStreaming560, std::nullopt, NemotronChunkSize::ms560},
    {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", EngineFamily::nemotron,
     Repo::nemotronStreaming1120, std::nullopt, NemotronChunkSize::ms1120},
}};

const VariantRow& rowOf(StreamingModelVariant variant) noexcept {
    return rows[static_cast<std::size_t>(variant)];
}

}  // namespace

const std::array<StreamingModelVariant, 5>& allStreamingModelVariants() noexcept {
    static constexpr std::array<StreamingModelVariant, 5> variants{
        StreamingModelVariant::parakeetEou160ms, StreamingModelVariant::parakeetEou320ms,
        StreamingModelVariant::parakeetEou1280ms, StreamingModelVariant::nemotron560ms,
        StreamingModelVariant::nemotron1120ms};
    return variants;
}

std::string rawValue(StreamingModelVariant variant) {
    return std::string(rowOf(variant).rawValue);
}

std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view text) noexcept {
    for (const auto& row : rows)
        if (row.rawValue == text) return row.variant;
    return std::nullopt;
}

std::string displayName(StreamingModelVariant variant) {
    return std::string(rowOf(variant).displayName);
}
EngineFamily engineFamily(StreamingModelVariant variant) noexcept {
    return rowOf(variant).family;
}
Repo repo(StreamingModelVariant variant) noexcept {
    return rowOf(variant).repo;
}
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) noexcept {
    return rowOf(variant).eouChunkSize;
}
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) noexcept {
    return rowOf(variant).nemotronChunkSize;
}

std::string rawValue(EngineFamily family) {
    return family == EngineFamily::parakeetEou ? "parakeet-eou" : "nemotron";
}

std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view text) noexcept {
    if (text == "parakeet-eou") return EngineFamily::parakeetEou;
    if (text == "nemotron") return EngineFamily::nemotron;
    return std::nullopt;
}

}  // namespace sonavex
