#include "Sonavex/streaming/NemotronChunkSize.h"

namespace sonavex {

const std::array<NemotronChunkSize, 2>& allNemotronChunkSizes() noexcept {
    static constexpr std::array<NemotronChunkSize, 2> sizes{NemotronChunkSize::ms1120, NemotronChunkSize::ms560};
    return sizes;
}

std::int64_t rawValue(NemotronChunkSize size) noexcept {
    return size == NemotronChunkSize::ms1120 ? 1120 : 560;
}

std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(std::int64_t rawValue) noexcept {
    if (rawValue == 1120) return NemotronChunkSize::ms1120;
    if (rawValue == 560) return NemotronChunkSize::ms560;
    return std::nullopt;
}

Repo repo(NemotronChunkSize size) noexcept {
    return size == NemotronChunkSize::ms1120 ? Repo::nemotronStreaming1120 : Repo::nemotronStreaming560;
}

std::string subdirectory(NemotronChunkSize size) {
    return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms";
}

}  // namespace sonavex
