// Checking an encoder output's layout and copying its frames.
#include "Sonavex/asr/EncoderFrameView.h"

#include <cblas.h>

#include <cstring>
#include <limits>
#include <string>

#include "Sonavex/asr/ASRError.h"

namespace sonavex {

namespace {

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(const platform::MLMultiArray& encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : hiddenSize_(expectedHiddenSize), array_(encoderOutput) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid encoder output shape: " + platform::bracketedShape(shape));
    }
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + platform::bracketedShape(shape) +
                                         ", expected " + std::to_string(expectedHiddenSize));
    }
    timeStride_ = encoderOutput.strides()[static_cast<std::size_t>(timeAxis_)];
    hiddenStride_ = encoderOutput.strides()[static_cast<std::size_t>(hiddenAxis_)];
    count_ = std::min(shape[static_cast<std::size_t>(timeAxis_)], validLength);
    if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (encoderOutput.dataType() != platform::MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         platform::rawValue(encoderOutput.dataType()));
    }
    timeBaseOffset_ = 0;
    basePointer_ = static_cast<const float*>(encoderOutput.dataPointer());
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
    if (index < 0 || index >= count_) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    }
    const float* frame = basePointer_ + index * timeStride_ + timeBaseOffset_;
    if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    if (hiddenStride_ == 1 && destinationStride == 1) {
        if (destination != frame) {
            std::memmove(destination, frame, static_cast<std::size_t>(hiddenSize_) * sizeof(float));
        }
        return;
    }
    if (hiddenStride_ > 0 && destinationStride > 0) {
        cblas_scopy(static_cast<int>(hiddenSize_), frame, static_cast<int>(hiddenStride_), destination,
                    static_cast<int>(destinationStride));
        return;
    }
    // BLAS walks negative increments from the far end; element j belongs at j x stride.
    for (std::int64_t j = 0; j < hiddenSize_; ++j) destination[j * destinationStride] = frame[j * hiddenStride_];
}

}  // namespace sonavex
