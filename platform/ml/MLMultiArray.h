// The n-dimensional arrays that models take and give: a shape, strides in
// elements and an element type over a block of memory that the array owns or
// views. An MLMultiArray is a handle: copies refer to the same elements, as
// the arrays of the speech package's pools and views must. Elements are
// always addressed through the strides, so padded and transposed layouts read
// and write correctly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

enum class MLMultiArrayDataType { float32, float16, float64, int32 };

// "Float32", "Float16", "Float64", "Int32": the names used in messages and descriptions.
[[nodiscard]] std::string rawValue(MLMultiArrayDataType type);
[[nodiscard]] std::optional<MLMultiArrayDataType> dataTypeFromRawValue(std::string_view text);
[[nodiscard]] std::size_t elementSize(MLMultiArrayDataType type) noexcept;

// "[1, 640, 1]": how shapes appear in the runtime's messages.
[[nodiscard]] std::string bracketedShape(std::span<const std::int64_t> shape);

class MLMultiArray {
public:
    // An array without dimensions or elements.
    MLMultiArray() = default;

    // A new zero-filled array with row-major strides, owning 64-byte-aligned
    // memory. Throws MLError(invalidArray) for a negative dimension or a size
    // that does not fit in memory.
    MLMultiArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType);

    // Views memory the caller provides: element i0..in sits at dataPointer +
    // sum(ik * strides[k]) elements. `keepAlive` (may be empty) is held for as
    // long as any copy of the array lives; give it a deleter to free the
    // memory with the last copy. `byteCount` is how many bytes from
    // dataPointer the memory holds; when absent, the strides' reach is
    // assumed. Throws MLError(invalidArray) when strides and shape differ in
    // rank, the memory is null, or the strides reach past byteCount.
    MLMultiArray(void* dataPointer, std::vector<std::int64_t> shape, MLMultiArrayDataType dataType,
                 std::vector<std::int64_t> strides, std::shared_ptr<const void> keepAlive = {},
                 std::optional<std::size_t> byteCount = std::nullopt);

    [[nodiscard]] const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    [[nodiscard]] const std::vector<std::int64_t>& strides() const noexcept { return strides_; }
    [[nodiscard]] MLMultiArrayDataType dataType() const noexcept { return dataType_; }
    // Product of the shape; 0 for an array without dimensions.
    [[nodiscard]] std::int64_t count() const noexcept { return count_; }
    // Bytes of memory reachable from dataPointer(): the allocation for arrays
    // the runtime made, the caller's figure (or the strides' reach) for views.
    [[nodiscard]] std::size_t byteCount() const noexcept { return byteCount_; }
    // Element (0, ..., 0). The array is a handle, so this is writable memory
    // even through a const handle.
    [[nodiscard]] void* dataPointer() const noexcept { return data_; }
    // The same pointer typed; throws MLError(featureTypeMismatch) when T does
    // not match the data type (float, std::uint16_t for Float16, double, std::int32_t).
    template <class T>
    [[nodiscard]] T* data() const;
    // What keeps the memory alive; views of this array hold it too.
    [[nodiscard]] const std::shared_ptr<const void>& keepAlive() const noexcept { return keepAlive_; }

    // True when the elements lie densely in row-major order.
    [[nodiscard]] bool isContiguous() const noexcept;
    // Element offset (from dataPointer) of the element with the given
    // row-major linear index, or of the given multi-index. Throws
    // MLError(invalidArray) when out of range.
    [[nodiscard]] std::int64_t storageOffset(std::int64_t linearIndex) const;
    [[nodiscard]] std::int64_t storageOffset(std::span<const std::int64_t> index) const;

    // Element access through the strides, converting to and from double.
    [[nodiscard]] double value(std::int64_t linearIndex) const;
    [[nodiscard]] double value(std::initializer_list<std::int64_t> index) const;
    void setValue(std::int64_t linearIndex, double value) const;
    void setValue(std::initializer_list<std::int64_t> index, double value) const;
    [[nodiscard]] double operator[](std::int64_t linearIndex) const { return value(linearIndex); }

    // Sets every element to zero (padding between rows is left alone).
    void fillZero() const;
    // Sets every element of a Float32 or Int32 array to `value` (converted to
    // the element type, following the strides); arrays of other data types are
    // left untouched. The streaming recognisers zero their caches with it.
    void reset(double value) const;
    // Copies every element of `source`, which must have the same shape and
    // data type (else MLError), following both arrays' strides.
    void copyFrom(const MLMultiArray& source) const;

private:
    void requireType(MLMultiArrayDataType expected) const;

    std::shared_ptr<const void> keepAlive_;
    std::byte* data_ = nullptr;
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    MLMultiArrayDataType dataType_ = MLMultiArrayDataType::float32;
    std::int64_t count_ = 0;
    std::size_t byteCount_ = 0;
};

template <class T>
T* MLMultiArray::data() const {
    if constexpr (std::is_same_v<T, float>) {
        requireType(MLMultiArrayDataType::float32);
    } else if constexpr (std::is_same_v<T, double>) {
        requireType(MLMultiArrayDataType::float64);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        requireType(MLMultiArrayDataType::int32);
    } else {
        static_assert(std::is_same_v<T, std::uint16_t>, "MLMultiArray elements are float, double, int32 or half bits");
        requireType(MLMultiArrayDataType::float16);
    }
    return reinterpret_cast<T*>(data_);
}

// Row-major strides of a shape, in elements.
[[nodiscard]] std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape);

}  // namespace platform
