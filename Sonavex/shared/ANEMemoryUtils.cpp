// Aligned arrays, stride-aware copies, views and half-precision conversion.
#include "Sonavex/shared/ANEMemoryUtils.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/dsp/HalfFloat.h"
#include "platform/ml/MLError.h"

namespace sonavex {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

struct AlignedFree {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

// stride[0] x d0: the elements an array of padded layout spans (0 without dimensions).
std::int64_t paddedExtent(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides) {
    return shape.empty() ? 0 : strides[0] * shape[0];
}

// One past the highest element offset the strides reach (0 when empty).
std::int64_t reachedExtent(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides) {
    if (shape.empty()) return 0;
    std::int64_t high = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return 0;
        if (strides[i] > 0) high += (shape[i] - 1) * strides[i];
    }
    return high + 1;
}

bool hasNegativeStride(std::span<const std::int64_t> strides) {
    for (const auto stride : strides)
        if (stride < 0) return true;
    return false;
}

// Calls visit(sourceOffset, destinationOffset) for the start of every innermost row.
template <class Visit>
void forEachRow(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& sourceStrides,
                const std::vector<std::int64_t>& destinationStrides, Visit visit) {
    const std::size_t outer = shape.size() - 1;
    for (std::size_t i = 0; i < outer; ++i)
        if (shape[i] == 0) return;
    std::vector<std::int64_t> index(outer, 0);
    while (true) {
        std::int64_t from = 0;
        std::int64_t to = 0;
        for (std::size_t k = 0; k < outer; ++k) {
            from += index[k] * sourceStrides[k];
            to += index[k] * destinationStrides[k];
        }
        visit(from, to);
        std::size_t axis = outer;
        while (axis > 0) {
            --axis;
            if (++index[axis] < shape[axis]) break;
            index[axis] = 0;
            if (axis == 0) return;
        }
        if (outer == 0) return;
    }
}

}  // namespace

const char* ANEMemoryError::what() const noexcept {
    switch (kind_) {
        case Kind::allocationFailed: return "ANEMemoryError.allocationFailed";
        case Kind::invalidShape: return "ANEMemoryError.invalidShape";
        case Kind::unsupportedDataType: return "ANEMemoryError.unsupportedDataType";
    }
    return "ANEMemoryError";
}

std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(std::span<const std::int64_t> shape) {
    const std::size_t rank = shape.size();
    std::vector<std::int64_t> strides(rank, 1);
    if (rank >= 2) {
        const std::int64_t innermost = shape[rank - 1];
        strides[rank - 2] = (innermost + aneTileSize - 1) / aneTileSize * aneTileSize;
        for (std::size_t i = rank - 2; i > 0; --i) strides[i - 1] = strides[i] * shape[i];
    }
    return strides;
}

std::size_t ANEMemoryUtils::getElementSize(MLMultiArrayDataType dataType) noexcept {
    return platform::elementSize(dataType);
}

MLMultiArray ANEMemoryUtils::createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                                bool zeroClear) {
    for (const auto dimension : shape) {
        if (dimension < 0) {
            throw platform::MLError(platform::MLError::Kind::invalidArray,
                                    "Negative dimension in array shape " + platform::bracketedShape(shape));
        }
    }
    const std::vector<std::int64_t> strides = calculateOptimalStrides(shape);
    const auto size = static_cast<std::int64_t>(getElementSize(dataType));
    // Elements = stride[0] x d0, computed without overflow.
    std::int64_t elements = 0;
    if (!shape.empty()) {
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] != 0 && strides[i] > std::numeric_limits<std::int64_t>::max() / size / shape[i]) {
                throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
            }
        }
        elements = paddedExtent(shape, strides);
    }
    const std::int64_t bytes =
        std::max<std::int64_t>(aneAlignment, (elements * size + aneAlignment - 1) / aneAlignment * aneAlignment);
    std::unique_ptr<void, AlignedFree> memory(std::aligned_alloc(aneAlignment, static_cast<std::size_t>(bytes)));
    if (!memory) throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    if (zeroClear) std::memset(memory.get(), 0, static_cast<std::size_t>(bytes));
    void* data = memory.get();
    std::shared_ptr<void> owner(memory.release(), AlignedFree());
    return MLMultiArray(data, shape, dataType, strides, std::move(owner), static_cast<std::size_t>(bytes));
}

void ANEMemoryUtils::strideAwareCopy(const MLMultiArray& from, const MLMultiArray& to) {
    const auto& shape = to.shape();
    if (from.shape() != shape || from.dataType() != to.dataType()) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    if (shape.empty()) return;
    if (from.strides().back() != 1 || to.strides().back() != 1)
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    if (from.count() == 0) return;
    const auto size = static_cast<std::int64_t>(getElementSize(to.dataType()));
    auto* source = static_cast<const std::byte*>(from.dataPointer());
    auto* destination = static_cast<std::byte*>(to.dataPointer());
    const std::int64_t rowBytes = shape.back() * size;

    if (from.strides() == to.strides() && !hasNegativeStride(to.strides())) {
        // One block, padding between rows included. It ends at the last
        // element rather than at stride[0] x d0, which may lie past the end
        // of an array whose last row is not padded.
        std::memmove(destination, source, static_cast<std::size_t>(reachedExtent(shape, to.strides()) * size));
        return;
    }
    if (shape.size() == 1) {
        std::memmove(destination, source, static_cast<std::size_t>(rowBytes));
        return;
    }
    forEachRow(shape, from.strides(), to.strides(), [&](std::int64_t fromOffset, std::int64_t toOffset) {
        std::memmove(destination + toOffset * size, source + fromOffset * size, static_cast<std::size_t>(rowBytes));
    });
}

MLMultiArray ANEMemoryUtils::createZeroCopyView(const MLMultiArray& source, std::int64_t offset,
                                                const std::vector<std::int64_t>& shape,
                                                const std::optional<std::vector<std::int64_t>>& strides) {
    const std::vector<std::int64_t> viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    if (viewStrides.size() != shape.size() || hasNegativeStride(viewStrides) || offset < 0) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    for (const auto dimension : shape)
        if (dimension < 0) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    const auto size = static_cast<std::int64_t>(getElementSize(source.dataType()));
    // Everything the view can address: its padded extent, or further when
    // given strides reach beyond it.
    const std::int64_t viewExtent = std::max(paddedExtent(shape, viewStrides), reachedExtent(shape, viewStrides));
    const std::int64_t sourceExtent = paddedExtent(source.shape(), source.strides());
    const auto sourceCapacity = static_cast<std::int64_t>(source.byteCount()) / size;
    if (offset + viewExtent > sourceExtent || offset + viewExtent > sourceCapacity) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    auto* start = static_cast<std::byte*>(source.dataPointer()) + offset * size;
    return MLMultiArray(start, shape, source.dataType(), viewStrides, source.keepAlive(),
                        source.byteCount() - static_cast<std::size_t>(offset * size));
}

MLMultiArray ANEMemoryUtils::convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) {
        throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
    }
    MLMultiArray half = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    if (source.count() == 0) return half;
    const auto& shape = source.shape();
    const auto* from = static_cast<const float*>(source.dataPointer());
    auto* to = static_cast<platform::Float16Bits*>(half.dataPointer());
    if (source.strides().back() == 1) {
        // Row by row, each row one vectorised conversion into its padded place.
        const auto row = static_cast<std::size_t>(shape.back());
        if (shape.size() == 1) {
            platform::convertFloatToHalf(from, to, row);
        } else {
            forEachRow(shape, source.strides(), half.strides(), [&](std::int64_t fromOffset, std::int64_t toOffset) {
                platform::convertFloatToHalf(from + fromOffset, to + toOffset, row);
            });
        }
        return half;
    }
    for (std::int64_t i = 0; i < source.count(); ++i) {
        to[half.storageOffset(i)] = platform::floatToHalf(from[source.storageOffset(i)]);
    }
    return half;
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
    if (array.count() == 0) return;
    volatile double sink = array[0];
    sink = array[array.count() - 1];
    (void)sink;
}

}  // namespace sonavex
