// Model arrays laid out the way the neural engine prefers them: buffers that
// start on a 64-byte boundary with the innermost dimension padded to a
// multiple of 16 elements. The decoder, the array cache and the streaming
// diarizer create such arrays here, copy between layouts and take views that
// share memory. Every operation addresses elements through the strides, so no
// view or copy reaches past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/MLMultiArray.h"

namespace sonavex {

class ANEMemoryError : public std::exception {
public:
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType };

    explicit ANEMemoryError(Kind kind) noexcept : kind_(kind) {}
    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The case's name, e.g. "ANEMemoryError.invalidShape"; the cases carry no other text.
    const char* what() const noexcept override;
    bool operator==(const ANEMemoryError& other) const noexcept { return kind_ == other.kind_; }

private:
    Kind kind_;
};

}  // namespace sonavex

template <>
struct std::hash<sonavex::ANEMemoryError> {
    std::size_t operator()(const sonavex::ANEMemoryError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};

namespace sonavex {

struct ANEMemoryUtils {
    static constexpr int aneAlignment = 64;  // bytes
    static constexpr int aneTileSize = 16;   // elements

    // A new array with padded strides over a 64-byte-aligned buffer of
    // stride[0] x d0 elements (rounded up to whole 64 bytes, at least 64).
    // Throws ANEMemoryError(allocationFailed) when the buffer cannot be had,
    // platform::MLError for a shape the runtime refuses.
    [[nodiscard]] static platform::MLMultiArray createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                   platform::MLMultiArrayDataType dataType,
                                                                   bool zeroClear);

    // Copies `from` into `to`: equal shapes and data types, innermost stride 1
    // in both. Anything else throws ANEMemoryError(invalidShape).
    static void strideAwareCopy(const platform::MLMultiArray& from, const platform::MLMultiArray& to);

    // Innermost stride 1, the next one out the innermost dimension rounded up
    // to 16, each further one the product of the stride and dimension inside it.
    [[nodiscard]] static std::vector<std::int64_t> calculateOptimalStrides(std::span<const std::int64_t> shape);

    [[nodiscard]] static std::size_t getElementSize(platform::MLMultiArrayDataType dataType) noexcept;

    // A view of `source`'s memory starting `offset` elements in, with the
    // given strides or the padded strides of `shape`. Throws
    // ANEMemoryError(invalidShape) when every element the view can reach,
    // padding included, does not lie inside the source's extent.
    [[nodiscard]] static platform::MLMultiArray createZeroCopyView(
        const platform::MLMultiArray& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
        const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

    // A new half-precision aligned array holding `source`'s values at their
    // logical positions. Throws ANEMemoryError(unsupportedDataType) unless the
    // source is single precision.
    [[nodiscard]] static platform::MLMultiArray convertToFloat16(const platform::MLMultiArray& source);
};

// Touches the first and the last element of a non-empty array.
void prefetchToNeuralEngine(const platform::MLMultiArray& array);

}  // namespace sonavex
