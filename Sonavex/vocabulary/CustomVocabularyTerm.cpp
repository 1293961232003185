#include "Sonavex/vocabulary/CustomVocabularyTerm.h"

#include <climits>
#include <cmath>
#include <limits>

#include "Sonavex/vocabulary/CustomVocabularyConfig.h"
#include "Sonavex/vocabulary/UnicodeText.h"

namespace sonavex {

namespace {

// Numbers are checked against the field's type instead of being narrowed:
// a float or an out-of-range integer where an integer belongs, or a value
// beyond a 32-bit float's range, is a decoding error like any wrong type.
[[noreturn]] void outOfRange(const nlohmann::json& value, const std::string& expected) {
    throw nlohmann::json::out_of_range::create(406, value.dump() + " is not " + expected, &value);
}

// The library would turn true into 1.
void requireNumber(const nlohmann::json& value) {
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()),
                                                 &value);
}

void decode(const nlohmann::json& value, int& out) {
    requireNumber(value);
    if (!value.is_number_integer()) outOfRange(value, "an integer");
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)
                                   : (value.get<std::int64_t>() < INT_MIN || value.get<std::int64_t>() > INT_MAX))
        outOfRange(value, "a 32-bit integer");
    out = value.get<int>();
}

void decode(const nlohmann::json& value, float& out) {
    requireNumber(value);
    const double number = value.get<double>();
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max())
        outOfRange(value, "a 32-bit float");
    out = static_cast<float>(number);
}

void decode(const nlohmann::json& value, std::string& out) {
    out = value.get<std::string>();
}

template <class T>
void decode(const nlohmann::json& value, std::vector<T>& out) {
    if (!value.is_array()) (void)value.get<std::vector<nlohmann::json>>();  // the library's type error
    out.clear();
    out.reserve(value.size());
    for (const nlohmann::json& element : value) decode(element, out.emplace_back());
}

template <class T>
void readOptional(const nlohmann::json& json, const char* key, std::optional<T>& field) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        field.reset();
        return;
    }
    T value{};
    decode(*found, value);
    field = std::move(value);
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
    std::string text;
    decode(json.at("text"), text);
    term =
        CustomVocabularyTerm(std::move(text), weight, std::move(aliases), std::move(tokenIds), std::move(ctcTokenIds));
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
    const nlohmann::json& terms = json.at("terms");
    if (!terms.is_array()) (void)terms.get<std::vector<nlohmann::json>>();  // the library's type error
    config.terms.clear();
    for (const nlohmann::json& term : terms) config.terms.push_back(term.get<CustomVocabularyTerm>());
    readOptional(json, "minCtcScore", config.minCtcScore);
    readOptional(json, "minSimilarity", config.minSimilarity);
    readOptional(json, "minCombinedConfidence", config.minCombinedConfidence);
    readOptional(json, "minTermLength", config.minTermLength);
}

}  // namespace sonavex
