// The tuning constants and the rule that picks rescoring settings by vocabulary size.
#include <gtest/gtest.h>

#include <type_traits>

#include "Sonavex/vocabulary/ContextBiasingConstants.h"

using sonavex::ContextBiasingConstants;
using sonavex::VocabSizeConfig;

namespace {

template <class Expected, class Actual>
void expectSame(Actual actual, Expected expected, const char* name) {
    static_assert(std::is_same_v<std::remove_cv_t<Actual>, Expected>, "constant has the wrong type");
    EXPECT_EQ(actual, expected) << name;
}

}  // namespace

TEST(ContextBiasingConstants, HoldEveryValueWithItsType) {
    using C = ContextBiasingConstants;
    expectSame<int>(C::wildcardTokenId, -1, "wildcardTokenId");
    expectSame<int>(C::defaultBlankId, 1024, "defaultBlankId");
    expectSame<float>(C::defaultMinSpotterScore, -15.0f, "defaultMinSpotterScore");
    expectSame<float>(C::defaultMinVocabCtcScore, -12.0f, "defaultMinVocabCtcScore");
    expectSame<float>(C::ctcTemperature, 1.0f, "ctcTemperature");
    expectSame<float>(C::blankBias, 0.0f, "blankBias");
    expectSame<float>(C::minSimilarityFloor, 0.5f, "minSimilarityFloor");
    // The 32-bit floats nearest the decimals, not doubles narrowed later.
    expectSame<float>(C::defaultMinSimilarity, static_cast<float>(0.52), "defaultMinSimilarity");
    expectSame<float>(C::defaultMinCombinedConfidence, static_cast<float>(0.54), "defaultMinCombinedConfidence");
    expectSame<float>(C::lengthRatioThreshold, 0.75f, "lengthRatioThreshold");
    expectSame<float>(C::shortWordSimilarity, static_cast<float>(0.8), "shortWordSimilarity");
    expectSame<float>(C::stopwordSpanSimilarity, static_cast<float>(0.85), "stopwordSpanSimilarity");
    expectSame<float>(C::defaultCbw, 3.0f, "defaultCbw");
    expectSame<float>(C::defaultAlpha, 0.5f, "defaultAlpha");
    expectSame<double>(C::defaultMarginSeconds, 0.5, "defaultMarginSeconds");
    expectSame<int>(C::largeVocabThreshold, 10, "largeVocabThreshold");
    expectSame<int>(C::baselineTokenCountForThreshold, 3, "baselineTokenCountForThreshold");
    expectSame<float>(C::thresholdRelaxationPerToken, 1.0f, "thresholdRelaxationPerToken");
    expectSame<int>(C::defaultReferenceTokenCount, 3, "defaultReferenceTokenCount");
    expectSame<bool>(C::defaultUseAdaptiveThresholds, true, "defaultUseAdaptiveThresholds");
    expectSame<int>(C::shortWordMaxLength, 4, "shortWordMaxLength");
    expectSame<bool>(C::useBkTree, false, "useBkTree");
    expectSame<int>(C::bkTreeMaxDistance, 3, "bkTreeMaxDistance");
}

TEST(ContextBiasingConstants, LargerVocabulariesDemandMoreSimilarityAndAddLessWeight) {
    const VocabSizeConfig small{0.5f, 3.0f};
    const VocabSizeConfig large{static_cast<float>(0.6), 2.5f};
    const struct {
        int terms;
        VocabSizeConfig expected;
    } cases[] = {{-1, small}, {0, small}, {1, small}, {10, small}, {11, large}, {100000, large}};
    for (const auto& c : cases) EXPECT_EQ(ContextBiasingConstants::rescorerConfig(c.terms), c.expected) << c.terms;
}
