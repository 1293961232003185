// "metadata.json" is read key by key and leniently: the published files differ
// in which keys they carry, so a key of the wrong kind keeps its default
// instead of failing the load.
#include "Sonavex/streaming/NemotronStreamingConfig.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/streaming/FileContents.h"
#include "platform/foundation/BoundedJson.h"

namespace sonavex {

namespace {

// The value as a signed 64-bit integer when it is a number with an exact
// integer value that fits; none for anything else.
std::optional<std::int64_t> exactInteger(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 itself does not fit, so the upper bound is exclusive.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
            number >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

void readInteger(const nlohmann::json& object, const char* key, std::int64_t& field) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    if (const auto number = exactInteger(*found)) field = *number;
}

void readShape(const nlohmann::json& object, const char* key, std::vector<std::int64_t>& field) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return;
    std::vector<std::int64_t> shape;
    for (const auto& element : *found) {
        const auto number = exactInteger(element);
        if (!number) return;
        shape.push_back(*number);
    }
    field = std::move(shape);
}

}  // namespace

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& metadataFile) {
    nlohmann::json json;
    try {
        json = platform::parseJson(readFileContents(metadataFile));
    } catch (const nlohmann::json::out_of_range&) {
        // Nested too deep or a number out of range: not a configuration.
        throw ASRError::processingFailed("Invalid metadata.json format");
    }
    if (json.is_array()) throw ASRError::processingFailed("Invalid metadata.json format");
    // The parser here accepts a bare number, text or literal at the top level,
    // which the format does not: refuse it as a parse error of its own.
    if (!json.is_object())
        throw nlohmann::json::parse_error::create(101, 0, "metadata.json: top-level value is not an object", nullptr);
    readInteger(json, "sample_rate", sampleRate_);
    readInteger(json, "mel_features", melFeatures_);
    readInteger(json, "chunk_mel_frames", chunkMelFrames_);
    readInteger(json, "chunk_ms", chunkMs_);
    readInteger(json, "pre_encode_cache", preEncodeCache_);
    readInteger(json, "total_mel_frames", totalMelFrames_);
    readInteger(json, "vocab_size", vocabSize_);
    readInteger(json, "blank_idx", blankIdx_);
    readInteger(json, "encoder_dim", encoderDim_);
    readInteger(json, "decoder_hidden", decoderHidden_);
    readInteger(json, "decoder_layers", decoderLayers_);
    readShape(json, "cache_channel_shape", cacheChannelShape_);
    readShape(json, "cache_time_shape", cacheTimeShape_);
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 160;
    if (chunkMelFrames_ > limit || chunkMelFrames_ < -limit)
        throw ASRError::processingFailed("Invalid metadata.json chunk_mel_frames: " + std::to_string(chunkMelFrames_));
}

}  // namespace sonavex
