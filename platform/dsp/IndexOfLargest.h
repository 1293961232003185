// The greedy decoders' search step: which score of a row is the largest. Ties
// go to the lowest index so that a decoder picks the same token on every
// machine, and a NaN score never wins over a number.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace platform {

struct LargestElement {
    std::size_t index = 0;
    float value = 0.0f;
    bool operator==(const LargestElement&) const = default;
};

// Looks at every `stride`-th element of `values` (stride 0 counts as 1);
// `index` counts the elements looked at. Empty input gives no element.
[[nodiscard]] std::optional<LargestElement> indexOfLargest(std::span<const float> values,
                                                           std::size_t stride = 1) noexcept;

}  // namespace platform
