// One word or phrase that recognition is biased towards, with its weight,
// its other spellings and its token ids. `textLowercased` is derived from
// `text` and never travels in JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sonavex {

struct CustomVocabularyTerm {
    CustomVocabularyTerm() = default;
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int>> ctcTokenIds = std::nullopt);

    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int>> tokenIds;
    std::optional<std::vector<int>> ctcTokenIds;
    std::string textLowercased;

    bool operator==(const CustomVocabularyTerm&) const = default;
};

// Keys "text", "weight", "aliases", "tokenIds", "ctcTokenIds", in that order,
// absent optionals left out.
void to_json(nlohmann::ordered_json& json, const CustomVocabularyTerm& term);
// Requires "text"; ignores unknown keys. Throws nlohmann::json::exception.
void from_json(const nlohmann::json& json, CustomVocabularyTerm& term);

}  // namespace sonavex
