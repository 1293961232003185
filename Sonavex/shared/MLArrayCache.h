// The process-wide pool of model input arrays. Every transcription window
// needs a [1, 240000] float input (almost 1 MB), so the recogniser takes one
// from here and gives it back after the window's inference instead of
// allocating and zero-filling a new one. Arrays in the pool are always zero:
// they are zeroed when given back. All operations are serialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex {

class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        platform::MLMultiArrayDataType dataType;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    explicit MLArrayCache(std::int64_t maxCacheSize = 100);
    MLArrayCache(const MLArrayCache&) = delete;
    MLArrayCache& operator=(const MLArrayCache&) = delete;

    // The last array given back for this shape and type, or a new aligned,
    // zero-filled one (whose creation errors pass on).
    [[nodiscard]] platform::MLMultiArray getArray(const std::vector<std::int64_t>& shape,
                                                  platform::MLMultiArrayDataType dataType);
    // Zeroes the array and keeps it while its pool holds fewer than
    // maxCacheSize / (number of keys) arrays; otherwise drops it.
    void returnArray(const platform::MLMultiArray& array);
    // Replaces each pair's pool by min(5, maxCacheSize / pairs) new arrays; a
    // pair whose arrays cannot be made is skipped.
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, platform::MLMultiArrayDataType>>& shapes);
    // Forgets every key and array.
    void clear();

    // The number of arrays pooled for a key, or nothing when the key is unknown.
    [[nodiscard]] std::optional<std::size_t> pooledCount(const std::vector<std::int64_t>& shape,
                                                         platform::MLMultiArrayDataType dataType);
    [[nodiscard]] std::size_t keyCount();

private:
    std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<platform::MLMultiArray>, CacheKeyHash> cache_;
    std::int64_t maxCacheSize_;
};

// The one cache of the process, made on first use with maxCacheSize 100.
[[nodiscard]] MLArrayCache& sharedMLArrayCache();

// The model's prediction, unchanged; kept for callers written against the
// asynchronous form.
[[nodiscard]] platform::MLDictionaryFeatureProvider compatPrediction(const platform::MLModel& model,
                                                                     const platform::MLFeatureProvider& input,
                                                                     const platform::MLPredictionOptions& options = {});

}  // namespace sonavex
