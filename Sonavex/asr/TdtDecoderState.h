// The prediction network's state that a caller carries from one decoding call
// to the next: hidden and cell arrays of [layers, 1, 640], the last emitted
// token, the decoder output cached for it and how far the previous window ran
// past its end. Copies share the two arrays, which the decoder model writes
// in place.
#pragma once

#include <optional>

#include "platform/ml/MLFeatureProvider.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex {

struct TdtDecoderState {
    // Aligned, zero-filled arrays; an allocation failure throws the allocator's error.
    explicit TdtDecoderState(int decoderLayers);

    platform::MLMultiArray hiddenState;
    platform::MLMultiArray cellState;
    std::optional<int> lastToken;
    std::optional<platform::MLMultiArray> predictorOutput;
    std::optional<int> timeJump;

    [[nodiscard]] int layers() const noexcept { return static_cast<int>(hiddenState.shape().front()); }

    // Zeroes both arrays (keeping them) and forgets token, cached output and time jump.
    void reset();
    // Takes "h_out" and "c_out" from a decoder result when present as arrays.
    void update(const platform::MLFeatureProvider& output);
};

}  // namespace sonavex
