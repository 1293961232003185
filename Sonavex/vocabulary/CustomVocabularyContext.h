// A loaded custom vocabulary: its terms, each sanitised on loading, and the
// thresholds its consumers use. Loaded from a JSON document or from the
// line-based text format ("term: alias, alias"), optionally with every term
// tokenised for the CTC models. The loaders are static and keep nothing.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Sonavex/vocabulary/ContextBiasingConstants.h"
#include "Sonavex/vocabulary/CtcModels.h"
#include "Sonavex/vocabulary/CustomVocabularyTerm.h"

namespace sonavex {

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    int minTermLength = 3;

    bool operator==(const CustomVocabularyContext&) const = default;

    // File errors are platform::FileError (naming the file); malformed JSON
    // and wrong types are nlohmann::json::exception.
    [[nodiscard]] static CustomVocabularyContext load(const std::filesystem::path& from);
    // A UTF-8 text file, one term per line; platform::FileError when it
    // cannot be read or is not UTF-8.
    [[nodiscard]] static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& from);
    // The text-format file at `from`, each term tokenised with the variant's
    // tokenizer, together with the variant's models (downloaded when missing).
    [[nodiscard]] static std::pair<CustomVocabularyContext, CtcModels> loadWithCtcTokens(const std::string& from,
                                                                                         CtcModelVariant ctcVariant);
};

}  // namespace sonavex
