// JSON forms of the recogniser's results: required keys must be present and
// of the right type, optional ones are left out when absent and read as
// absent when missing or null.
#include "Sonavex/asr/ASRResult.h"

#include <nlohmann/json.hpp>

#include "Sonavex/asr/JsonNumbers.h"

namespace sonavex {
namespace {

template <class T>
void readOptional(const nlohmann::json& json, const char* key, std::optional<T>& field) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        field.reset();
    } else {
        field = found->get<T>();
    }
}

}  // namespace

void to_json(nlohmann::json& json, const TokenTiming& timing) {
    json = nlohmann::json{{"token", timing.token},
                          {"tokenId", timing.tokenId},
                          {"startTime", timing.startTime},
                          {"endTime", timing.endTime},
                          {"confidence", timing.confidence}};
}

void from_json(const nlohmann::json& json, TokenTiming& timing) {
    TokenTiming decoded;
    decoded.token = json.at("token").get<std::string>();
    decoded.tokenId = json_numbers::integer(json, "tokenId");
    decoded.startTime = json_numbers::number<double>(json, "startTime");
    decoded.endTime = json_numbers::number<double>(json, "endTime");
    decoded.confidence = json_numbers::number<float>(json, "confidence");
    timing = std::move(decoded);
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

void to_json(nlohmann::json& json, const ASRResult& result) {
    json = nlohmann::json{{"text", result.text},
                          {"confidence", result.confidence},
                          {"duration", result.duration},
                          {"processingTime", result.processingTime}};
    if (result.tokenTimings) json["tokenTimings"] = *result.tokenTimings;
    if (result.performanceMetrics) json["performanceMetrics"] = *result.performanceMetrics;
    if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
    if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
}

void from_json(const nlohmann::json& json, ASRResult& result) {
    ASRResult decoded;
    decoded.text = json.at("text").get<std::string>();
    decoded.confidence = json_numbers::number<float>(json, "confidence");
    decoded.duration = json_numbers::number<double>(json, "duration");
    decoded.processingTime = json_numbers::number<double>(json, "processingTime");
    readOptional(json, "tokenTimings", decoded.tokenTimings);
    readOptional(json, "performanceMetrics", decoded.performanceMetrics);
    readOptional(json, "ctcDetectedTerms", decoded.ctcDetectedTerms);
    readOptional(json, "ctcAppliedTerms", decoded.ctcAppliedTerms);
    result = std::move(decoded);
}

}  // namespace sonavex
