// One record of the offline diarizer's embedding export: where an embedding
// came from, the embedding as extracted, its PLDA projection and the speaker
// cluster it was assigned to. The export file is a JSON array of these.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <vector>

namespace sonavex {

struct ExportPayload {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    std::int64_t cluster = -1;  // -1 when the embedding had no assignment
    bool operator==(const ExportPayload&) const = default;
};

// The records as one compact JSON array, keys in field order, every number in
// the shortest text that reads back as the same value of its own width (so a
// 32-bit embedding value is not written with the digits of its 64-bit
// widening). JSON has no form for NaN or infinity: a record holding one
// throws OfflineDiarizationError::exportFailed naming the record.
[[nodiscard]] std::string encodeExportPayloads(std::span<const ExportPayload> payloads);

void from_json(const nlohmann::json& json, ExportPayload& payload);

}  // namespace sonavex
