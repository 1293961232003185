// Multi-array storage, strided element access and copies.
#include "platform/ml/MLMultiArray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/dsp/HalfFloat.h"
#include "platform/ml/MLError.h"

namespace platform {

namespace {

constexpr std::size_t kAlignment = 64;

MLError invalidArray(const std::string& text) {
    return MLError(MLError::Kind::invalidArray, text);
}

struct AlignedFree {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

// Product of the shape with overflow checks; 0 for no dimensions.
std::int64_t checkedCount(const std::vector<std::int64_t>& shape) {
    if (shape.empty()) return 0;
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) throw invalidArray("Negative dimension in array shape " + bracketedShape(shape));
        if (dimension != 0 && count > std::numeric_limits<std::int64_t>::max() / dimension) {
            throw invalidArray("Array shape " + bracketedShape(shape) + " is too large");
        }
        count *= dimension;
    }
    return count;
}

// Lowest and highest element offset the strides reach (both 0 when empty).
std::pair<std::int64_t, std::int64_t> reach(const std::vector<std::int64_t>& shape,
                                            const std::vector<std::int64_t>& strides) {
    std::int64_t low = 0;
    std::int64_t high = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return {0, -1};
        const std::int64_t span = (shape[i] - 1) * strides[i];
        (span < 0 ? low : high) += span;
    }
    return {low, high};
}

template <class Visit>
void forEachOffset(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& stridesA,
                   const std::vector<std::int64_t>& stridesB, Visit visit) {
    const std::size_t rank = shape.size();
    if (rank == 0) return;
    for (const auto dimension : shape)
        if (dimension == 0) return;
    std::vector<std::int64_t> index(rank, 0);
    std::int64_t offsetA = 0;
    std::int64_t offsetB = 0;
    while (true) {
        visit(offsetA, offsetB);
        std::size_t axis = rank;
        while (axis > 0) {
            --axis;
            if (++index[axis] < shape[axis]) {
                offsetA += stridesA[axis];
                offsetB += stridesB[axis];
                break;
            }
            offsetA -= (shape[axis] - 1) * stridesA[axis];
            offsetB -= (shape[axis] - 1) * stridesB[axis];
            index[axis] = 0;
            if (axis == 0) return;
        }
    }
}

}  // namespace

std::string rawValue(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float32: return "Float32";
        case MLMultiArrayDataType::float16: return "Float16";
        case MLMultiArrayDataType::float64: return "Float64";
        case MLMultiArrayDataType::int32: return "Int32";
    }
    return "Unknown";
}

std::optional<MLMultiArrayDataType> dataTypeFromRawValue(std::string_view text) {
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64,
                            MLMultiArrayDataType::int32}) {
        if (rawValue(type) == text) return type;
    }
    return std::nullopt;
}

std::size_t elementSize(MLMultiArrayDataType type) noexcept {
    switch (type) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        default: return 4;
    }
}

std::string bracketedShape(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i > 1; --i)
        strides[i - 2] = strides[i - 1] * std::max<std::int64_t>(shape[i - 1], 1);
    return strides;
}

MLMultiArray::MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType)
    : shape_(std::move(shape)), strides_(contiguousStrides(shape_)), dataType_(dataType) {
    count_ = checkedCount(shape_);
    const std::size_t size = elementSize(dataType);
    if (static_cast<std::uint64_t>(count_) > std::numeric_limits<std::size_t>::max() / size - kAlignment) {
        throw invalidArray("Array shape " + bracketedShape(shape_) + " is too large");
    }
    const std::size_t bytes =
        std::max<std::size_t>(kAlignment, (count_ * size + kAlignment - 1) / kAlignment * kAlignment);
    std::unique_ptr<void, AlignedFree> memory(std::aligned_alloc(kAlignment, bytes));
    if (!memory)
        throw invalidArray("Cannot allocate " + std::to_string(bytes) + " bytes for array " + bracketedShape(shape_));
    std::memset(memory.get(), 0, bytes);
    data_ = static_cast<std::byte*>(memory.get());
    byteCount_ = bytes;
    keepAlive_ = std::shared_ptr<void>(memory.release(), AlignedFree());
}

MLMultiArray::MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                           std::vector<std::int64_t> strides, std::shared_ptr<const void> keepAlive,
                           std::optional<std::size_t> byteCount)
    : keepAlive_(std::move(keepAlive)),
      data_(static_cast<std::byte*>(dataPointer)),
      shape_(std::move(shape)),
      strides_(std::move(strides)),
      dataType_(dataType) {
    if (strides_.size() != shape_.size()) {
        throw invalidArray("Strides " + bracketedShape(strides_) + " do not match the rank of shape " +
                           bracketedShape(shape_));
    }
    count_ = checkedCount(shape_);
    if (!data_ && count_ > 0) throw invalidArray("Array " + bracketedShape(shape_) + " over no memory");
    // Negative strides reach below the data pointer; the caller vouches for that memory.
    const auto high = reach(shape_, strides_).second;
    const std::size_t size = elementSize(dataType);
    const std::size_t reachBytes = high < 0 ? 0 : static_cast<std::size_t>(high + 1) * size;
    if (byteCount && count_ > 0 && reachBytes > *byteCount) {
        throw invalidArray("Strides " + bracketedShape(strides_) + " of array " + bracketedShape(shape_) +
                           " reach past its " + std::to_string(*byteCount) + " bytes of memory");
    }
    byteCount_ = byteCount ? *byteCount : reachBytes;
}

void MLMultiArray::requireType(MLMultiArrayDataType expected) const {
    if (dataType_ != expected) {
        throw MLError(MLError::Kind::featureTypeMismatch,
                      "Array of data type " + rawValue(dataType_) + " read as " + rawValue(expected));
    }
}

bool MLMultiArray::isContiguous() const noexcept {
    std::int64_t expected = 1;
    for (std::size_t i = shape_.size(); i > 0; --i) {
        if (shape_[i - 1] != 1 && strides_[i - 1] != expected) return false;
        expected *= shape_[i - 1];
    }
    return true;
}

std::int64_t MLMultiArray::storageOffset(std::int64_t linearIndex) const {
    if (linearIndex < 0 || linearIndex >= count_) {
        throw invalidArray("Index " + std::to_string(linearIndex) + " outside array " + bracketedShape(shape_));
    }
    std::int64_t offset = 0;
    for (std::size_t i = shape_.size(); i > 0; --i) {
        offset += (linearIndex % shape_[i - 1]) * strides_[i - 1];
        linearIndex /= shape_[i - 1];
    }
    return offset;
}

std::int64_t MLMultiArray::storageOffset(std::span<const std::int64_t> index) const {
    if (index.size() != shape_.size()) {
        throw invalidArray("Index " + bracketedShape(index) + " does not match array " + bracketedShape(shape_));
    }
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i] < 0 || index[i] >= shape_[i]) {
            throw invalidArray("Index " + bracketedShape(index) + " outside array " + bracketedShape(shape_));
        }
        offset += index[i] * strides_[i];
    }
    return offset;
}

namespace {

double readElement(const std::byte* element, MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float32: {
            float v;
            std::memcpy(&v, element, sizeof v);
            return v;
        }
        case MLMultiArrayDataType::float16: {
            Float16Bits v;
            std::memcpy(&v, element, sizeof v);
            return halfToFloat(v);
        }
        case MLMultiArrayDataType::float64: {
            double v;
            std::memcpy(&v, element, sizeof v);
            return v;
        }
        case MLMultiArrayDataType::int32: {
            std::int32_t v;
            std::memcpy(&v, element, sizeof v);
            return v;
        }
    }
    return 0;
}

void writeElement(std::byte* element, MLMultiArrayDataType type, double value) {
    switch (type) {
        case MLMultiArrayDataType::float32: {
            const auto v = static_cast<float>(value);
            std::memcpy(element, &v, sizeof v);
            break;
        }
        case MLMultiArrayDataType::float16: {
            const Float16Bits v = floatToHalf(static_cast<float>(value));
            std::memcpy(element, &v, sizeof v);
            break;
        }
        case MLMultiArrayDataType::float64: std::memcpy(element, &value, sizeof value); break;
        case MLMultiArrayDataType::int32: {
            const auto v = static_cast<std::int32_t>(value);
            std::memcpy(element, &v, sizeof v);
            break;
        }
    }
}

}  // namespace

double MLMultiArray::value(std::int64_t linearIndex) const {
    return readElement(data_ + storageOffset(linearIndex) * static_cast<std::int64_t>(elementSize(dataType_)),
                       dataType_);
}

double MLMultiArray::value(std::initializer_list<std::int64_t> index) const {
    return readElement(data_ + storageOffset(std::span(index.begin(), index.size())) *
                                   static_cast<std::int64_t>(elementSize(dataType_)),
                       dataType_);
}

void MLMultiArray::setValue(std::int64_t linearIndex, double value) const {
    writeElement(data_ + storageOffset(linearIndex) * static_cast<std::int64_t>(elementSize(dataType_)), dataType_,
                 value);
}

void MLMultiArray::setValue(std::initializer_list<std::int64_t> index, double value) const {
    writeElement(data_ + storageOffset(std::span(index.begin(), index.size())) *
                             static_cast<std::int64_t>(elementSize(dataType_)),
                 dataType_, value);
}

void MLMultiArray::fillZero() const {
    if (count_ == 0) return;
    const auto size = static_cast<std::int64_t>(elementSize(dataType_));
    if (isContiguous()) {
        std::memset(data_, 0, static_cast<std::size_t>(count_ * size));
        return;
    }
    const std::size_t rank = shape_.size();
    if (rank > 1 && strides_[rank - 1] == 1) {
        std::vector<std::int64_t> outerShape(shape_.begin(), shape_.end() - 1);
        std::vector<std::int64_t> outerStrides(strides_.begin(), strides_.end() - 1);
        const auto rowBytes = static_cast<std::size_t>(shape_[rank - 1] * size);
        forEachOffset(outerShape, outerStrides, outerStrides,
                      [&](std::int64_t offset, std::int64_t) { std::memset(data_ + offset * size, 0, rowBytes); });
        return;
    }
    forEachOffset(shape_, strides_, strides_, [&](std::int64_t offset, std::int64_t) {
        std::memset(data_ + offset * size, 0, static_cast<std::size_t>(size));
    });
}

void MLMultiArray::reset(double value) const {
    if (dataType_ == MLMultiArrayDataType::float32) {
        const auto element = static_cast<float>(value);
        auto* base = reinterpret_cast<float*>(data_);
        if (isContiguous()) {
            std::fill(base, base + count_, element);
            return;
        }
        forEachOffset(shape_, strides_, strides_, [&](std::int64_t offset, std::int64_t) { base[offset] = element; });
    } else if (dataType_ == MLMultiArrayDataType::int32) {
        const auto element = static_cast<std::int32_t>(value);
        auto* base = reinterpret_cast<std::int32_t*>(data_);
        if (isContiguous()) {
            std::fill(base, base + count_, element);
            return;
        }
        forEachOffset(shape_, strides_, strides_, [&](std::int64_t offset, std::int64_t) { base[offset] = element; });
    }
}

void MLMultiArray::copyFrom(const MLMultiArray& source) const {
    if (source.shape_ != shape_ || source.dataType_ != dataType_) {
        throw MLError(MLError::Kind::shapeMismatch, "Cannot copy array " + bracketedShape(source.shape_) + " of " +
                                                        rawValue(source.dataType_) + " into array " +
                                                        bracketedShape(shape_) + " of " + rawValue(dataType_));
    }
    if (count_ == 0 || source.data_ == data_) return;
    const auto size = static_cast<std::int64_t>(elementSize(dataType_));
    if (isContiguous() && source.isContiguous()) {
        std::memmove(data_, source.data_, static_cast<std::size_t>(count_ * size));
        return;
    }
    const std::size_t rank = shape_.size();
    if (strides_[rank - 1] == 1 && source.strides_[rank - 1] == 1 && rank > 1) {
        // Row by row: one block move per innermost row.
        std::vector<std::int64_t> outerShape(shape_.begin(), shape_.end() - 1);
        std::vector<std::int64_t> outerStrides(strides_.begin(), strides_.end() - 1);
        std::vector<std::int64_t> sourceOuterStrides(source.strides_.begin(), source.strides_.end() - 1);
        const auto rowBytes = static_cast<std::size_t>(shape_[rank - 1] * size);
        forEachOffset(outerShape, outerStrides, sourceOuterStrides, [&](std::int64_t to, std::int64_t from) {
            std::memmove(data_ + to * size, source.data_ + from * size, rowBytes);
        });
        return;
    }
    forEachOffset(shape_, strides_, source.strides_, [&](std::int64_t to, std::int64_t from) {
        std::memmove(data_ + to * size, source.data_ + from * size, static_cast<std::size_t>(size));
    });
}

}  // namespace platform
