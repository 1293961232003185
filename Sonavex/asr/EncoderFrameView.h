// A read-only view of one encoder output, whichever layout the model chose
// ([1, hidden, time] or [1, time, hidden], any strides), from which the
// transducer decoder copies single frames straight into its joint input with
// one block move or one strided BLAS copy. The layout is checked once, when
// the view is made. Valid only while its array lives unchanged.
#pragma once

#include <cstdint>

#include "platform/ml/MLMultiArray.h"

namespace sonavex {

class EncoderFrameView {
public:
    // Throws ASRError::processingFailed with the layout's fault: not three
    // dimensions, a batch other than 1, no axis of `expectedHiddenSize`, no
    // frames, or an element type other than Float32.
    EncoderFrameView(const platform::MLMultiArray& encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    // Copies frame `index` to destination[j * destinationStride], j < hiddenSize.
    // Throws ASRError::processingFailed for an index outside [0, count) or
    // strides BLAS cannot take.
    void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;

    [[nodiscard]] std::int64_t hiddenSize() const noexcept { return hiddenSize_; }
    // min(time extent, valid length).
    [[nodiscard]] std::int64_t count() const noexcept { return count_; }
    [[nodiscard]] const platform::MLMultiArray& array() const noexcept { return array_; }
    [[nodiscard]] std::int64_t timeAxis() const noexcept { return timeAxis_; }
    [[nodiscard]] std::int64_t hiddenAxis() const noexcept { return hiddenAxis_; }
    [[nodiscard]] std::int64_t timeStride() const noexcept { return timeStride_; }
    [[nodiscard]] std::int64_t hiddenStride() const noexcept { return hiddenStride_; }
    // Element offset of frame 0 from basePointer(). The runtime's data
    // pointer is element (0, 0, 0) whatever the strides' signs, so this is 0.
    [[nodiscard]] std::int64_t timeBaseOffset() const noexcept { return timeBaseOffset_; }
    [[nodiscard]] const float* basePointer() const noexcept { return basePointer_; }

private:
    std::int64_t hiddenSize_;
    std::int64_t count_ = 0;
    platform::MLMultiArray array_;
    std::int64_t timeAxis_ = 2;
    std::int64_t hiddenAxis_ = 1;
    std::int64_t timeStride_ = 0;
    std::int64_t hiddenStride_ = 0;
    std::int64_t timeBaseOffset_ = 0;
    const float* basePointer_ = nullptr;
};

}  // namespace sonavex
