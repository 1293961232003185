// The decoder's projection in the layout the joint network takes: the
// "decoder" output may come as [1, 640, 1] or [1, 1, 640] with any strides,
// and is copied into a [1, 640, 1] step array with one block move or one
// strided BLAS copy. Also the compact shape text used in messages.
#pragma once

#include <optional>
#include <string>

#include "platform/ml/MLMultiArray.h"

namespace sonavex {

// Copies the projection into `destination` (which must be a Float32 array of
// shape [1, 640, 1]) or into a new aligned one, and returns that array.
// Throws ASRError::processingFailed with the layout's fault; nothing is
// copied then.
[[nodiscard]] platform::MLMultiArray normalizeDecoderProjection(
    const platform::MLMultiArray& projection, const std::optional<platform::MLMultiArray>& destination = std::nullopt);

// The dimensions joined by "x", e.g. "1x640x1"; empty for no dimensions.
[[nodiscard]] std::string shapeString(const platform::MLMultiArray& array);

}  // namespace sonavex
