// The array pools and the shared instance.
#include "Sonavex/shared/MLArrayCache.h"

#include <algorithm>

#include "Sonavex/shared/ANEMemoryUtils.h"

namespace sonavex {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t hash = std::hash<std::size_t>()(key.shape.size());
    const auto combine = [&hash](std::size_t value) {
        hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    };
    for (const auto dimension : key.shape) combine(std::hash<std::int64_t>()(dimension));
    combine(static_cast<std::size_t>(key.dataType));
    return hash;
}

MLArrayCache::MLArrayCache(std::int64_t maxCacheSize) : maxCacheSize_(maxCacheSize) {}

MLMultiArray MLArrayCache::getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    std::scoped_lock lock(mutex_);
    if (const auto found = cache_.find(CacheKey{shape, dataType}); found != cache_.end() && !found->second.empty()) {
        MLMultiArray array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const MLMultiArray& array) {
    std::scoped_lock lock(mutex_);
    CacheKey key{array.shape(), array.dataType()};
    const auto found = cache_.find(key);
    const std::size_t pooled = found == cache_.end() ? 0 : found->second.size();
    const auto keys = std::max<std::int64_t>(1, static_cast<std::int64_t>(cache_.size()));
    if (static_cast<std::int64_t>(pooled) >= maxCacheSize_ / keys) return;
    array.fillZero();
    cache_[std::move(key)].push_back(array);
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    std::scoped_lock lock(mutex_);
    const auto pairs = static_cast<std::int64_t>(shapes.size());
    const std::int64_t perKey = pairs > maxCacheSize_ ? 0 : std::min<std::int64_t>(5, maxCacheSize_ / pairs);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<MLMultiArray> pool;
        try {
            for (std::int64_t i = 0; i < perKey; ++i)
                pool.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const std::exception&) {
            continue;  // this pair is skipped; its key stays as it was
        }
        cache_.insert_or_assign(CacheKey{shape, dataType}, std::move(pool));
    }
}

void MLArrayCache::clear() {
    std::scoped_lock lock(mutex_);
    cache_.clear();
}

std::optional<std::size_t> MLArrayCache::pooledCount(const std::vector<std::int64_t>& shape,
                                                     MLMultiArrayDataType dataType) {
    std::scoped_lock lock(mutex_);
    const auto found = cache_.find(CacheKey{shape, dataType});
    if (found == cache_.end()) return std::nullopt;
    return found->second.size();
}

std::size_t MLArrayCache::keyCount() {
    std::scoped_lock lock(mutex_);
    return cache_.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);  // thread-safe initialisation, exactly once
    return cache;
}

platform::MLDictionaryFeatureProvider compatPrediction(const platform::MLModel& model,
                                                       const platform::MLFeatureProvider& input,
                                                       const platform::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

}  // namespace sonavex
