// What the two grapheme-to-phoneme models share in their greedy decoding:
// reading the predicted id off the last row of a logits array.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ml/MLMultiArray.h"

namespace sonavex::g2p_decoding {

// The index of the largest of logits[0, row, 0..V-1] (V the last entry of
// the shape; the lowest index of equal maxima, 0 when no value beats minus
// infinity, 0 for V = 0). Nothing when the array has no dimensions, lacks the
// row, or the index would not fit a 32-bit id: the decoder's answer is then
// unusable.
[[nodiscard]] std::optional<std::int32_t> greedyPrediction(const platform::MLMultiArray& logits, std::int64_t row);

}  // namespace sonavex::g2p_decoding
