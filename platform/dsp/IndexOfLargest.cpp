// A plain scan: the rows the decoders search are a few thousand scores, and the
// strict comparison is what keeps the first of equal scores.
#include "platform/dsp/IndexOfLargest.h"

#include <cmath>

namespace platform {

std::optional<LargestElement> indexOfLargest(std::span<const float> values, std::size_t stride) noexcept {
    if (stride == 0) stride = 1;
    if (values.empty()) return std::nullopt;
    LargestElement best{0, values[0]};
    std::size_t index = 1;
    for (std::size_t offset = stride; offset < values.size(); offset += stride, ++index) {
        const float value = values[offset];
        if (value > best.value || (std::isnan(best.value) && !std::isnan(value))) best = {index, value};
    }
    return best;
}

}  // namespace platform
