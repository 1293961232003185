// Decoding settings of the token-and-duration transducer: how many tokens one
// frame may emit, how duration classes map to frame advances, the blank token
// and the limits of the final pass and of duplicate search at chunk joins.
#pragma once

#include <vector>

namespace sonavex {

struct TdtConfig {
    bool includeTokenDuration = true;
    int maxSymbolsPerStep = 10;
    std::vector<int> durationBins{0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    bool operator==(const TdtConfig&) const = default;

    [[nodiscard]] static const TdtConfig& defaultConfig() {
        static const TdtConfig instance{};
        return instance;
    }
};

}  // namespace sonavex
