// Wall-clock seconds spent in each stage of one diarization run, with the two
// totals, their JSON form and the two views callers print: each stage's share
// and the slowest stage.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace sonavex {

struct PipelineTimings {
    PipelineTimings() = default;
    // Computes both totals from the six stages.
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;
    double totalProcessingSeconds = 0;

    // Stage label to percent of totalProcessingSeconds; empty unless that total is above zero.
    [[nodiscard]] std::map<std::string, double> stagePercentages() const;
    // The label of the largest stage; ties go to the earlier stage.
    [[nodiscard]] std::string bottleneckStage() const;

    // All eight keys in field order.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    // All eight keys required; totals are taken as stored. Throws nlohmann::json::exception.
    [[nodiscard]] static PipelineTimings fromJson(const nlohmann::json& json);

    bool operator==(const PipelineTimings&) const = default;
};

}  // namespace sonavex
