// The numbers that tune custom-vocabulary biasing, in one place: keyword
// spotting thresholds, the defaults of a loaded vocabulary, the rescorer's
// similarity and weighting rules and the BK-tree switch, plus the pair of
// rescoring settings that depends on how many terms a vocabulary has.
#pragma once

namespace sonavex {

struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;
    bool operator==(const VocabSizeConfig&) const = default;
};

struct ContextBiasingConstants {
    ContextBiasingConstants() = delete;

    static constexpr int wildcardTokenId = -1;
    static constexpr int defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.5;
    static constexpr int largeVocabThreshold = 10;
    static constexpr int baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr int defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr int shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr int bkTreeMaxDistance = 3;

    // A larger vocabulary demands more similarity and adds less weight; a
    // negative count counts as small.
    [[nodiscard]] static constexpr VocabSizeConfig rescorerConfig(int forVocabSize) noexcept {
        if (forVocabSize <= largeVocabThreshold) return {0.5f, 3.0f};
        return {0.6f, 2.5f};
    }
};

}  // namespace sonavex
