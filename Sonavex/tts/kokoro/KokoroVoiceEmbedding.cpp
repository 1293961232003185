#include "Sonavex/tts/kokoro/KokoroVoiceEmbedding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsModels.h"
#include "Sonavex/tts/kokoro/KokoroChunkInference.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/FileContents.h"

namespace sonavex::KokoroSynthesizer {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view fallbackVoice = "af_heart";

struct VoiceCaches {
    std::mutex lock;
    std::unordered_map<std::string, VoiceEmbeddingPayload> payloads;
    std::unordered_map<VoiceEmbeddingCacheKey, std::vector<float>, VoiceEmbeddingCacheKeyHash> vectors;
};

VoiceCaches& caches() {
    static VoiceCaches instance;
    return instance;
}

std::optional<std::vector<float>> numberArray(const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<float> vector;
    vector.reserve(value.size());
    for (const json& element : value) {
        if (!element.is_number()) return std::nullopt;
        const double value = element.get<double>();
        // Beyond a float's range the conversion itself is undefined, so the
        // rounding to infinity is spelled out.
        if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
            vector.push_back(
                std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1)));
        else
            vector.push_back(static_cast<float>(value));
    }
    return vector;
}

// "+12", "-3", "40": decimal, within 64 bits; anything else is no integer.
std::optional<std::int64_t> integerName(std::string_view name) {
    std::string_view digits = name;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string errorDescription(const std::exception& error) {
    return error.what();
}

}  // namespace

std::size_t VoiceEmbeddingCacheKeyHash::operator()(const VoiceEmbeddingCacheKey& key) const noexcept {
    const std::size_t first = std::hash<std::string>{}(key.voiceID);
    return first ^ (std::hash<std::int64_t>{}(key.phonemeCount) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

void validateVoiceName(std::string_view voice) {
    const bool valid = !voice.empty() && std::all_of(voice.begin(), voice.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!valid) throw TTSError::processingFailed("Invalid voice name: " + std::string(voice));
}

std::vector<fs::path> candidateVoiceEmbeddingURLs(const std::string& voice, const fs::path& cwd,
                                                  const fs::path& voicesDir) {
    validateVoiceName(voice);
    const std::string fileName = voice + ".json";
    return {cwd / "voices" / fileName, cwd / fileName, voicesDir / fileName};
}

bool holdsVoiceEmbeddingPayload(const std::string& voice) {
    VoiceCaches& shared = caches();
    std::lock_guard guard(shared.lock);
    return shared.payloads.contains(voice);
}

VoiceEmbeddingPayload cachedVoiceEmbeddingPayload(const std::string& voice, const std::vector<fs::path>& candidates) {
    validateVoiceName(voice);
    VoiceCaches& shared = caches();
    {
        std::lock_guard guard(shared.lock);
        const auto found = shared.payloads.find(voice);
        if (found != shared.payloads.end()) return found->second;
    }
    for (const fs::path& candidate : candidates) {
        std::error_code ignored;
        if (!fs::exists(candidate, ignored)) continue;
        // Read and parsed outside the lock: other voices need not wait.
        VoiceEmbeddingPayload payload{candidate, platform::parseJson(platform::readWholeFile(candidate))};
        std::lock_guard guard(shared.lock);
        shared.payloads.insert_or_assign(voice, payload);
        return payload;
    }
    std::string paths;
    for (const fs::path& candidate : candidates) paths += (paths.empty() ? "" : ", ") + candidate.string();
    throw TTSError::modelNotFound("Voice embedding unavailable for " + voice + "; checked paths: " + paths);
}

std::optional<std::vector<float>> parseVoiceEmbeddingVector(const json& document, const std::string& voice,
                                                            std::int64_t phonemeCount) noexcept {
    try {
        if (document.is_array()) return numberArray(document);
        if (!document.is_object()) return std::nullopt;
        if (const auto member = document.find("embedding"); member != document.end())
            if (auto vector = numberArray(*member)) return vector;
        if (const auto member = document.find(voice); member != document.end())
            if (auto vector = numberArray(*member)) return vector;

        std::optional<std::int64_t> exact;
        std::optional<std::int64_t> below;
        const json* exactValue = nullptr;
        const json* belowValue = nullptr;
        for (const auto& [name, value] : document.items()) {
            const std::optional<std::int64_t> count = integerName(name);
            if (!count || !numberArray(value)) continue;
            if (*count == phonemeCount) {
                exact = count;
                exactValue = &value;
            } else if (*count < phonemeCount && (!below || *count > *below)) {
                below = count;
                belowValue = &value;
            }
        }
        if (exactValue) return numberArray(*exactValue);
        if (belowValue) return numberArray(*belowValue);

        for (const auto& [name, value] : document.items())
            if (auto vector = numberArray(value)) return vector;
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

struct VoiceAttempt {
    std::optional<std::vector<float>> vector;
    bool readFromDisk = false;
    fs::path lastChecked;
};

VoiceAttempt tryVoice(const std::string& voice, std::int64_t phonemeCount, const fs::path& cwd,
                      const fs::path& voicesDir) {
    VoiceAttempt attempt;
    const std::vector<fs::path> candidates = candidateVoiceEmbeddingURLs(voice, cwd, voicesDir);
    VoiceCaches& shared = caches();
    const bool cachedPayload = holdsVoiceEmbeddingPayload(voice);
    VoiceEmbeddingPayload payload;
    try {
        payload = cachedVoiceEmbeddingPayload(voice, candidates);
    } catch (const std::exception& error) {
        logger().warning("Failed to load voice embedding for " + voice + ": " + errorDescription(error));
        attempt.lastChecked = candidates.front();
        return attempt;
    }
    attempt.readFromDisk = !cachedPayload;
    attempt.lastChecked = payload.sourceURL;
    const VoiceEmbeddingCacheKey key{voice, phonemeCount};
    {
        std::lock_guard guard(shared.lock);
        const auto found = shared.vectors.find(key);
        if (found != shared.vectors.end()) {
            attempt.vector = found->second;
            return attempt;
        }
    }
    attempt.vector = parseVoiceEmbeddingVector(payload.json, voice, phonemeCount);
    if (attempt.vector) {
        std::lock_guard guard(shared.lock);
        shared.vectors.insert_or_assign(key, *attempt.vector);
    } else {
        logger().warning("Voice embedding payload lacked usable vector for " + voice + " at " +
                         payload.sourceURL.string());
    }
    return attempt;
}

}  // namespace

VoiceEmbeddingData fetchVoiceEmbeddingData(const std::string& voice, std::int64_t phonemeCount,
                                           std::int64_t expectedDimension) {
    validateVoiceName(voice);
    const fs::path voicesDir = TtsModels::getCacheDirectory() / "Models" / "kokoro" / "voices";
    fs::create_directories(voicesDir);
    const fs::path cwd = fs::current_path();

    std::vector<std::string> tried{voice};
    std::string resolved = voice;
    VoiceAttempt attempt = tryVoice(voice, phonemeCount, cwd, voicesDir);
    if (!attempt.vector && voice != fallbackVoice) {
        logger().warning("Voice embedding for " + voice + " not found; falling back to " + std::string(fallbackVoice));
        tried.emplace_back(fallbackVoice);
        resolved = fallbackVoice;
        attempt = tryVoice(resolved, phonemeCount, cwd, voicesDir);
    }
    if (!attempt.vector) {
        std::string names;
        for (const std::string& name : tried) names += (names.empty() ? "" : ", ") + name;
        throw TTSError::modelNotFound("Voice embedding unavailable for " + names + "; checked " +
                                      attempt.lastChecked.string());
    }
    std::vector<float>& vector = *attempt.vector;
    if (static_cast<std::int64_t>(vector.size()) != expectedDimension) {
        throw TTSError::modelNotFound("Voice embedding for " + resolved + " has unexpected length (expected " +
                                      std::to_string(expectedDimension) + ", got " + std::to_string(vector.size()) +
                                      ")");
    }
    float sumOfSquares = 0.0f;
    for (const float value : vector) sumOfSquares += value * value;
    const auto norm = static_cast<float>(std::sqrt(static_cast<double>(sumOfSquares)));

    char normText[64];
    std::snprintf(normText, sizeof normText, "%.3f", static_cast<double>(norm));
    const std::string details = resolved + ", dim=" + std::to_string(vector.size()) + ", l2norm=" + normText;
    if (attempt.readFromDisk)
        logger().info("Loaded voice embedding: " + details);
    else
        logger().debug("Reusing cached voice embedding: " + details);
    return VoiceEmbeddingData{resolved, std::move(vector), norm};
}

std::map<std::int64_t, VoiceEmbeddingData> prepareVoiceEmbeddingCache(const std::string& voice,
                                                                      const std::vector<ChunkEntry>& entries,
                                                                      std::int64_t embeddingDimension) {
    validateVoiceName(voice);
    std::set<std::int64_t> counts;
    for (const ChunkEntry& entry : entries) counts.insert(static_cast<std::int64_t>(entry.inputIds.size()));
    std::map<std::int64_t, VoiceEmbeddingData> result;
    for (const std::int64_t count : counts)
        result.emplace(count, fetchVoiceEmbeddingData(voice, count, embeddingDimension));
    return result;
}

platform::MLMultiArray loadVoiceEmbedding(const std::string& voice, std::int64_t phonemeCount) {
    validateVoiceName(voice);
    const std::shared_ptr<KokoroModelCache> cache = Context::modelCache();
    if (!cache) {
        throw TTSError::processingFailed(
            "KokoroSynthesizer requires a model cache context. Use KokoroTtsManager or "
            "withModelCache(_:operation:).");
    }
    const std::int64_t dimension = cache->referenceEmbeddingDimension();
    const VoiceEmbeddingData data = fetchVoiceEmbeddingData(voice, phonemeCount, dimension);
    platform::MLMultiArray array({1, static_cast<std::int64_t>(data.vector.size())},
                                 platform::MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < data.vector.size(); ++i)
        array.setValue(static_cast<std::int64_t>(i), static_cast<double>(data.vector[i]));
    return array;
}

}  // namespace sonavex::KokoroSynthesizer
