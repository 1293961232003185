// Summary text and JSON form of a transcription's performance metrics.
#include "Sonavex/asr/ASRPerformanceMetrics.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Sonavex/asr/JsonNumbers.h"

namespace sonavex {
namespace {

// printf-style formatting of one number; the C locale keeps the full stop.
std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string text = "Performance Metrics:\n";
    text += "- Preprocessor: " + formatted("%.3f", preprocessorTime) + "s\n";
    text += "- Encoder: " + formatted("%.3f", encoderTime) + "s\n";
    text += "- Decoder: " + formatted("%.3f", decoderTime) + "s\n";
    text += "- Total: " + formatted("%.3f", totalProcessingTime) + "s\n";
    text += "- RTFx: " + formatted("%.1f", rtfx) + "x real-time\n";
    text += "- Peak Memory: " + formatted("%.1f", peakMemoryMB) + " MB\n";
    text += "- GPU Utilization: " + (gpuUtilization ? formatted("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return text;
}

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
    json = nlohmann::json{{"preprocessorTime", metrics.preprocessorTime},
                          {"encoderTime", metrics.encoderTime},
                          {"decoderTime", metrics.decoderTime},
                          {"totalProcessingTime", metrics.totalProcessingTime},
                          {"rtfx", metrics.rtfx},
                          {"peakMemoryMB", metrics.peakMemoryMB}};
    if (metrics.gpuUtilization) json["gpuUtilization"] = *metrics.gpuUtilization;
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
    ASRPerformanceMetrics decoded;
    decoded.preprocessorTime = json_numbers::number<double>(json, "preprocessorTime");
    decoded.encoderTime = json_numbers::number<double>(json, "encoderTime");
    decoded.decoderTime = json_numbers::number<double>(json, "decoderTime");
    decoded.totalProcessingTime = json_numbers::number<double>(json, "totalProcessingTime");
    decoded.rtfx = json_numbers::number<float>(json, "rtfx");
    decoded.peakMemoryMB = json_numbers::number<float>(json, "peakMemoryMB");
    const auto gpu = json.find("gpuUtilization");
    if (gpu != json.end() && !gpu->is_null())
        decoded.gpuUtilization = json_numbers::number<float>(json, "gpuUtilization");
    metrics = std::move(decoded);
}

}  // namespace sonavex
