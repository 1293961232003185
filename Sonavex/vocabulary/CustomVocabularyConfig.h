// The top-level object of a JSON vocabulary file: the terms and the optional
// thresholds that override a context's defaults.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "Sonavex/vocabulary/CustomVocabularyTerm.h"

namespace sonavex {

struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;

    bool operator==(const CustomVocabularyConfig&) const = default;
};

void to_json(nlohmann::ordered_json& json, const CustomVocabularyConfig& config);
// Requires "terms". Throws nlohmann::json::exception.
void from_json(const nlohmann::json& json, CustomVocabularyConfig& config);

}  // namespace sonavex
