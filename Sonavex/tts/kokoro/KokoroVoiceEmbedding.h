// Kokoro voices: the style vector of a voice id, read from its JSON file in
// any of the accepted layouts, picked for a chunk's token count and checked
// against the models' vector length, with "af_heart" standing in for a voice
// that has no usable vector. Parsed files and picked vectors are kept for the
// life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace sonavex::KokoroSynthesizer {

struct ChunkEntry;

struct VoiceEmbeddingPayload {
    std::filesystem::path sourceURL;
    nlohmann::json json;
};

struct VoiceEmbeddingCacheKey {
    std::string voiceID;
    std::int64_t phonemeCount = 0;
    bool operator==(const VoiceEmbeddingCacheKey&) const = default;
};

struct VoiceEmbeddingCacheKeyHash {
    std::size_t operator()(const VoiceEmbeddingCacheKey& key) const noexcept;
};

struct VoiceEmbeddingData {
    std::string voiceID;
    std::vector<float> vector;
    float l2Norm = 0.0f;
};

// Voice ids become file names and hub addresses, so only [A-Za-z0-9_]+ is
// accepted; anything else fails with TTSError::processingFailed
// ("Invalid voice name: " + id) before a path or address is formed.
void validateVoiceName(std::string_view voice);

// "<cwd>/voices/<id>.json", "<cwd>/<id>.json", "<voicesDir>/<id>.json".
[[nodiscard]] std::vector<std::filesystem::path> candidateVoiceEmbeddingURLs(const std::string& voice,
                                                                             const std::filesystem::path& cwd,
                                                                             const std::filesystem::path& voicesDir);

// The file read for this id earlier in the process, else the first candidate
// that exists, read and parsed now. Read and parse errors pass through;
// TTSError::modelNotFound when no candidate exists.
[[nodiscard]] VoiceEmbeddingPayload cachedVoiceEmbeddingPayload(const std::string& voice,
                                                                const std::vector<std::filesystem::path>& candidates);

// Whether a parsed file for this id is held from earlier in the process.
[[nodiscard]] bool holdsVoiceEmbeddingPayload(const std::string& voice);

// The vector of the document for this voice and token count, or nothing.
[[nodiscard]] std::optional<std::vector<float>> parseVoiceEmbeddingVector(const nlohmann::json& json,
                                                                          const std::string& voice,
                                                                          std::int64_t phonemeCount) noexcept;

[[nodiscard]] VoiceEmbeddingData fetchVoiceEmbeddingData(const std::string& voice, std::int64_t phonemeCount,
                                                         std::int64_t expectedDimension);

// One lookup per distinct input id count of the entries.
[[nodiscard]] std::map<std::int64_t, VoiceEmbeddingData> prepareVoiceEmbeddingCache(
    const std::string& voice, const std::vector<ChunkEntry>& entries, std::int64_t embeddingDimension);

// The vector as a Float32 [1, dimension] array, its length checked against
// the models of the bound model cache.
[[nodiscard]] platform::MLMultiArray loadVoiceEmbedding(const std::string& voice, std::int64_t phonemeCount);

}  // namespace sonavex::KokoroSynthesizer
