// The keyed pool and the optimizer's copies and views.
#include "Sonavex/shared/ANEMemoryOptimizer.h"

#include <algorithm>
#include <cstring>

#include "Sonavex/shared/ANEMemoryUtils.h"
#include "Sonavex/shared/DiarizerError.h"
#include "platform/ml/MLError.h"

namespace sonavex {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

MLMultiArray ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                    MLMultiArrayDataType dataType) {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception&) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

MLMultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                 MLMultiArrayDataType dataType) {
    std::scoped_lock lock(bufferLock_);
    if (const auto found = bufferPool_.find(key);
        found != bufferPool_.end() && found->second.shape() == shape && found->second.dataType() == dataType) {
        return found->second;
    }
    MLMultiArray array = createAlignedArray(shape, dataType);
    bufferPool_.insert_or_assign(key, array);
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                MLMultiArrayDataType dataType) {
    std::scoped_lock lock(bufferLock_);
    bufferPool_.insert_or_assign(key, createAlignedArray(shape, dataType));
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::scoped_lock lock(bufferLock_);
    bufferPool_.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() {
    std::scoped_lock lock(bufferLock_);
    return bufferPool_.size();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> values, const MLMultiArray& destination,
                                       std::int64_t offset, bool pad) {
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t count = destination.count();
    if (offset < 0 || offset > count) return;
    const std::int64_t copied = std::min<std::int64_t>(count - offset, static_cast<std::int64_t>(values.size()));
    auto* data = destination.data<float>();
    if (destination.isContiguous()) {
        std::memcpy(data + offset, values.data(), static_cast<std::size_t>(copied) * sizeof(float));
        if (pad) std::fill(data + offset + copied, data + count, 0.0f);
        return;
    }
    // Padded or strided destinations: logical element i lives at its stride offset.
    for (std::int64_t i = 0; i < copied; ++i)
        data[destination.storageOffset(offset + i)] = values[static_cast<std::size_t>(i)];
    if (pad) {
        for (std::int64_t i = offset + copied; i < count; ++i) data[destination.storageOffset(i)] = 0.0f;
    }
}

MLMultiArray ANEMemoryOptimizer::createZeroCopyView(const MLMultiArray& source, const std::vector<std::int64_t>& shape,
                                                    std::int64_t offset) {
    std::int64_t elements = shape.empty() ? 0 : 1;
    for (const auto dimension : shape) {
        if (dimension < 0) throw DiarizerError::invalidArrayBounds();
        elements *= dimension;
    }
    const std::vector<std::int64_t> strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    const std::int64_t paddedExtent = shape.empty() ? 0 : strides[0] * shape[0];
    const auto size = static_cast<std::int64_t>(platform::elementSize(source.dataType()));
    const auto capacity = static_cast<std::int64_t>(source.byteCount()) / size;
    // The view addresses its padded extent, so that is what must fit, both
    // in the source's elements and in its memory.
    const std::int64_t reach = offset + std::max(elements, paddedExtent);
    if (offset < 0 || reach > source.count() || reach > capacity) {
        throw DiarizerError::invalidArrayBounds();
    }
    auto* start = static_cast<std::byte*>(source.dataPointer()) + offset * size;
    try {
        return MLMultiArray(start, shape, source.dataType(), strides, source.keepAlive(),
                            source.byteCount() - static_cast<std::size_t>(offset * size));
    } catch (const platform::MLError&) {
        throw DiarizerError::invalidArrayBounds();
    }
}

}  // namespace sonavex
