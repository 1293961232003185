// The three transducer model families the recogniser runs, and everything
// that follows from the family: hub repository, local folder, encoder width,
// prediction-network layers, whether the encoder is fused into the
// preprocessor, and the blank token.
#pragma once

#include <optional>
#include <string_view>

#include "Sonavex/shared/Repo.h"

namespace sonavex {

enum class AsrModelVersion { v2, v3, tdtCtc110m };

// "v2", "v3", "tdtCtc110m".
[[nodiscard]] constexpr std::string_view toString(AsrModelVersion version) noexcept {
    switch (version) {
        case AsrModelVersion::v2: return "v2";
        case AsrModelVersion::v3: return "v3";
        case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    }
    return "v3";
}

// The version named by its textual form; nothing for any other text.
[[nodiscard]] constexpr std::optional<AsrModelVersion> asrModelVersionFromString(std::string_view text) noexcept {
    if (text == "v2") return AsrModelVersion::v2;
    if (text == "v3") return AsrModelVersion::v3;
    if (text == "tdtCtc110m") return AsrModelVersion::tdtCtc110m;
    return std::nullopt;
}

[[nodiscard]] constexpr Repo repo(AsrModelVersion version) noexcept {
    switch (version) {
        case AsrModelVersion::v2: return Repo::parakeetV2;
        case AsrModelVersion::v3: return Repo::parakeet;
        case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    }
    return Repo::parakeet;
}

[[nodiscard]] constexpr int encoderHiddenSize(AsrModelVersion version) noexcept {
    return version == AsrModelVersion::tdtCtc110m ? 512 : 1024;
}

[[nodiscard]] constexpr int decoderLayers(AsrModelVersion version) noexcept {
    return version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

[[nodiscard]] constexpr bool hasFusedEncoder(AsrModelVersion version) noexcept {
    return version == AsrModelVersion::tdtCtc110m;
}

[[nodiscard]] constexpr int blankId(AsrModelVersion version) noexcept {
    return version == AsrModelVersion::v3 ? 8192 : 1024;
}

}  // namespace sonavex
