// The export is written by hand rather than through nlohmann's dump: nlohmann
// widens a float to a double and prints that double's digits, and it writes
// NaN and infinity as null without complaint, which would silently corrupt
// the file for whoever reads it back.
#include "Sonavex/diarization/offline/ExportPayload.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"

namespace sonavex {

namespace {

template <class Number>
void appendNumber(std::string& out, Number value) {
    if constexpr (std::is_floating_point_v<Number>) {
        // "-0" reads back as the integer 0 in common decoders and loses its sign.
        if (value == 0 && std::signbit(value)) {
            out += "-0.0";
            return;
        }
    }
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end : buffer);
}

void appendKey(std::string& out, const char* key) {
    out += '"';
    out += key;
    out += "\":";
}

template <class Number>
void appendArray(std::string& out, const std::vector<Number>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        appendNumber(out, values[i]);
    }
    out += ']';
}

template <class Number>
bool allFinite(const std::vector<Number>& values) {
    for (const Number value : values)
        if (!std::isfinite(value)) return false;
    return true;
}

// The first field of a record that JSON cannot carry, or nullptr.
const char* unencodableField(const ExportPayload& payload) {
    if (!std::isfinite(payload.startTime)) return "startTime";
    if (!std::isfinite(payload.endTime)) return "endTime";
    if (!allFinite(payload.embedding256)) return "embedding256";
    if (!allFinite(payload.rho128)) return "rho128";
    return nullptr;
}

}  // namespace

std::string encodeExportPayloads(std::span<const ExportPayload> payloads) {
    std::string out;
    // Some twelve characters a 32-bit value and twenty a 64-bit one.
    out.reserve(2 + payloads.size() * (200 + 12 * 256 + 20 * 128));
    out += '[';
    for (std::size_t index = 0; index < payloads.size(); ++index) {
        const ExportPayload& payload = payloads[index];
        if (const char* field = unencodableField(payload)) {
            throw OfflineDiarizationError::exportFailed(
                "record " + std::to_string(index) + " (chunk " + std::to_string(payload.chunkIndex) + ", speaker " +
                std::to_string(payload.speakerIndex) + ") has a value in " + field +
                " that is not a finite number, which JSON cannot encode");
        }
        if (index > 0) out += ',';
        out += '{';
        appendKey(out, "chunkIndex");
        appendNumber(out, payload.chunkIndex);
        out += ',';
        appendKey(out, "speakerIndex");
        appendNumber(out, payload.speakerIndex);
        out += ',';
        appendKey(out, "startFrame");
        appendNumber(out, payload.startFrame);
        out += ',';
        appendKey(out, "endFrame");
        appendNumber(out, payload.endFrame);
        out += ',';
        appendKey(out, "startTime");
        appendNumber(out, payload.startTime);
        out += ',';
        appendKey(out, "endTime");
        appendNumber(out, payload.endTime);
        out += ',';
        appendKey(out, "embedding256");
        appendArray(out, payload.embedding256);
        out += ',';
        appendKey(out, "rho128");
        appendArray(out, payload.rho128);
        out += ',';
        appendKey(out, "cluster");
        appendNumber(out, payload.cluster);
        out += '}';
    }
    out += ']';
    return out;
}

void from_json(const nlohmann::json& json, ExportPayload& payload) {
    json.at("chunkIndex").get_to(payload.chunkIndex);
    json.at("speakerIndex").get_to(payload.speakerIndex);
    json.at("startFrame").get_to(payload.startFrame);
    json.at("endFrame").get_to(payload.endFrame);
    json.at("startTime").get_to(payload.startTime);
    json.at("endTime").get_to(payload.endTime);
    json.at("embedding256").get_to(payload.embedding256);
    json.at("rho128").get_to(payload.rho128);
    json.at("cluster").get_to(payload.cluster);
}

}  // namespace sonavex
