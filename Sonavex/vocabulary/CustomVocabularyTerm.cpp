#include "Sonavex/vocabulary/CustomVocabularyTerm.h"

#include "Sonavex/vocabulary/CustomVocabularyConfig.h"
#include "Sonavex/vocabulary/UnicodeText.h"

namespace sonavex {

namespace {

template <class T>
void readOptional(const nlohmann::json& json, const char* key, std::optional<T>& field) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        field.reset();
        return;
    }
    field = found->get<T>();
}

template <class Json, class T>
void writeOptional(Json& json, const char* key, const std::optional<T>& field) {
    if (field) json[key] = *field;
}

}  // namespace

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int>> tokenIds,
                                           std::optional<std::vector<int>> ctcTokenIds)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      textLowercased(unicode_text::lowercased(this->text)) {}

void to_json(nlohmann::ordered_json& json, const CustomVocabularyTerm& term) {
    json = nlohmann::ordered_json::object();
    json["text"] = term.text;
    writeOptional(json, "weight", term.weight);
    writeOptional(json, "aliases", term.aliases);
    writeOptional(json, "tokenIds", term.tokenIds);
    writeOptional(json, "ctcTokenIds", term.ctcTokenIds);
}

void from_json(const nlohmann::json& json, CustomVocabularyTerm& term) {
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int>> tokenIds;
    std::optional<std::vector<int>> ctcTokenIds;
    readOptional(json, "weight", weight);
    readOptional(json, "aliases", aliases);
    readOptional(json, "tokenIds", tokenIds);
    readOptional(json, "ctcTokenIds", ctcTokenIds);
    term = CustomVocabularyTerm(json.at("text").get<std::string>(), weight, std::move(aliases), std::move(tokenIds),
                                std::move(ctcTokenIds));
}

void to_json(nlohmann::ordered_json& json, const CustomVocabularyConfig& config) {
    json = nlohmann::ordered_json::object();
    writeOptional(json, "alpha", config.alpha);
    nlohmann::ordered_json terms = nlohmann::ordered_json::array();
    for (const CustomVocabularyTerm& term : config.terms) terms.push_back(term);
    json["terms"] = std::move(terms);
    writeOptional(json, "minCtcScore", config.minCtcScore);
    writeOptional(json, "minSimilarity", config.minSimilarity);
    writeOptional(json, "minCombinedConfidence", config.minCombinedConfidence);
    writeOptional(json, "minTermLength", config.minTermLength);
}

void from_json(const nlohmann::json& json, CustomVocabularyConfig& config) {
    readOptional(json, "alpha", config.alpha);
    config.terms = json.at("terms").get<std::vector<CustomVocabularyTerm>>();
    readOptional(json, "minCtcScore", config.minCtcScore);
    readOptional(json, "minSimilarity", config.minSimilarity);
    readOptional(json, "minCombinedConfidence", config.minCombinedConfidence);
    readOptional(json, "minTermLength", config.minTermLength);
}

}  // namespace sonavex
