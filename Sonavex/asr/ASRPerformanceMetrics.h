// Per-stage timings, speed and memory of one transcription, with the fixed
// summary text shown in logs and tools.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace sonavex {

struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    bool operator==(const ASRPerformanceMetrics&) const = default;

    // Eight lines joined by line feeds, no line feed at the end.
    [[nodiscard]] std::string summary() const;
};

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);

}  // namespace sonavex
