// One line of a streaming simulation's trace: what a pushed chunk (or the
// final flush) committed, kept as JSON beside the simulation's result.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

namespace sonavex {

struct LSEENDStreamingProgress {
    std::int64_t chunkIndex = 0;
    double bufferSeconds = 0.0;
    std::int64_t numFramesEmitted = 0;
    std::int64_t totalFramesEmitted = 0;
    bool flush = false;
    bool operator==(const LSEENDStreamingProgress&) const = default;
};

// The five keys are the field names, all required. An ordered document keeps
// them in field order; a plain one sorts them by name.
void to_json(nlohmann::json& json, const LSEENDStreamingProgress& progress);
void to_json(nlohmann::ordered_json& json, const LSEENDStreamingProgress& progress);
void from_json(const nlohmann::json& json, LSEENDStreamingProgress& progress);

}  // namespace sonavex
