#include "Sonavex/tts/kokoro/MultiArrayPool.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace sonavex::KokoroSynthesizer {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::int64_t MultiArrayKey::rawValue(MLMultiArrayDataType type) noexcept {
    switch (type) {
        case MLMultiArrayDataType::float16: return 65552;
        case MLMultiArrayDataType::float32: return 65568;
        case MLMultiArrayDataType::float64: return 65600;
        case MLMultiArrayDataType::int32: return 131104;
    }
    return 0;
}

std::size_t MultiArrayKeyHash::operator()(const MultiArrayKey& key) const noexcept {
    std::size_t hash = std::hash<std::int64_t>{}(key.dataTypeRawValue);
    for (const std::int64_t dimension : key.shape)
        hash ^= std::hash<std::int64_t>{}(dimension) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

MLMultiArray MultiArrayPool::rent(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                  bool zeroFill) {
    std::optional<MLMultiArray> reused;
    {
        std::lock_guard lock(mutex_);
        const auto found = storage_.find({MultiArrayKey::rawValue(dataType), shape});
        if (found != storage_.end() && !found->second.empty()) {
            reused = std::move(found->second.back());
            found->second.pop_back();
        }
    }
    MLMultiArray array = reused ? std::move(*reused) : MLMultiArray(shape, dataType);
    if (zeroFill) zero(array);
    return array;
}

void MultiArrayPool::recycle(const MLMultiArray& array, bool zeroFill) {
    if (zeroFill) zero(array);
    std::lock_guard lock(mutex_);
    storage_[{MultiArrayKey::rawValue(array.dataType()), array.shape()}].push_back(array);
}

void MultiArrayPool::preallocate(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, int count,
                                 bool zeroFill) {
    if (count <= 0) return;
    const MultiArrayKey key{MultiArrayKey::rawValue(dataType), shape};
    std::size_t held = 0;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = storage_.find(key); found != storage_.end()) held = found->second.size();
    }
    // Made outside the lock: the 15 s noise arrays are several megabytes each.
    std::vector<MLMultiArray> made;
    for (std::size_t i = held; i < static_cast<std::size_t>(count); ++i) {
        MLMultiArray array(shape, dataType);
        if (zeroFill) zero(array);
        made.push_back(std::move(array));
    }
    std::lock_guard lock(mutex_);
    auto& list = storage_[key];
    for (auto& array : made) {
        if (list.size() >= static_cast<std::size_t>(count)) break;
        list.push_back(std::move(array));
    }
}

std::size_t MultiArrayPool::count(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    const auto found = storage_.find({MultiArrayKey::rawValue(dataType), shape});
    return found == storage_.end() ? 0 : found->second.size();
}

void MultiArrayPool::zero(const MLMultiArray& array) noexcept {
    if (array.count() <= 0 || array.dataPointer() == nullptr) return;
    // An array the pool made is dense; a caller's strided view is cleared
    // only as far as its memory reaches.
    const std::size_t bytes =
        std::min(static_cast<std::size_t>(array.count()) * platform::elementSize(array.dataType()), array.byteCount());
    std::memset(array.dataPointer(), 0, bytes);
}

}  // namespace sonavex::KokoroSynthesizer
