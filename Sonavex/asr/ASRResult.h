// The result of one transcription: text, confidence, audio length, the time
// it took, per-token timings and, from the vocabulary rescoring, the custom
// terms found and applied.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/asr/ASRPerformanceMetrics.h"
#include "Sonavex/asr/TokenTiming.h"

namespace sonavex {

struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    bool operator==(const ASRResult&) const = default;

    // Audio seconds per processing second; infinite or NaN for zero times.
    [[nodiscard]] float rtfx() const noexcept {
        return static_cast<float>(duration) / static_cast<float>(processingTime);
    }

    [[nodiscard]] ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                          std::optional<std::vector<std::string>> applied) const;
};

void to_json(nlohmann::json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);

}  // namespace sonavex
