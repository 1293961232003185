// Normalising decoder projections.
#include "Sonavex/asr/DecoderProjectionLayout.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/shared/ANEMemoryUtils.h"

namespace sonavex {

namespace {

constexpr std::int64_t kProjectionSize = 640;

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::string shapeString(const platform::MLMultiArray& array) {
    std::string text;
    for (std::size_t i = 0; i < array.shape().size(); ++i) {
        if (i) text += "x";
        text += std::to_string(array.shape()[i]);
    }
    return text;
}

platform::MLMultiArray normalizeDecoderProjection(const platform::MLMultiArray& projection,
                                                  const std::optional<platform::MLMultiArray>& destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid decoder projection rank: " + platform::bracketedShape(shape));
    }
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    }
    if (projection.dataType() != platform::MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         platform::rawValue(projection.dataType()));
    }
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    if (shape[2] == kProjectionSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == kProjectionSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + platform::bracketedShape(shape));
    }
    if (shape[timeAxis] != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + platform::bracketedShape(shape));
    }

    platform::MLMultiArray target;
    if (destination) {
        if (destination->dataType() != platform::MLMultiArrayDataType::float32 ||
            destination->shape() != std::vector<std::int64_t>{1, kProjectionSize, 1}) {
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + shapeString(*destination));
        }
        target = *destination;
    } else {
        target =
            ANEMemoryUtils::createAlignedArray({1, kProjectionSize, 1}, platform::MLMultiArrayDataType::float32, true);
    }
    const std::int64_t destinationStride = target.strides()[1];
    if (!fitsInt32(destinationStride)) {
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    }

    const std::int64_t batchStride = projection.strides()[0];
    const std::int64_t timeStride = projection.strides()[timeAxis];
    const std::int64_t hiddenStride = projection.strides()[hiddenAxis];
    const std::int64_t start = (batchStride < 0 ? batchStride * (shape[0] - 1) : 0) +
                               (timeStride < 0 ? timeStride * (shape[timeAxis] - 1) : 0);
    const std::int64_t lowest = start + std::min<std::int64_t>(0, (kProjectionSize - 1) * hiddenStride);
    const std::int64_t highest = start + std::max<std::int64_t>(0, (kProjectionSize - 1) * hiddenStride);
    if (lowest < 0 || highest >= projection.count()) {
        throw ASRError::processingFailed("Decoder projection stride exceeds buffer bounds");
    }
    const float* source = static_cast<const float*>(projection.dataPointer()) + start;
    float* into = target.data<float>();
    if (hiddenStride == 1 && destinationStride == 1) {
        if (source != into) std::memmove(into, source, kProjectionSize * sizeof(float));
        return target;
    }
    if (!fitsInt32(hiddenStride)) {
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    }
    if (hiddenStride > 0 && destinationStride > 0) {
        cblas_scopy(static_cast<int>(kProjectionSize), source, static_cast<int>(hiddenStride), into,
                    static_cast<int>(destinationStride));
    } else {
        for (std::int64_t j = 0; j < kProjectionSize; ++j) into[j * destinationStride] = source[j * hiddenStride];
    }
    return target;
}

}  // namespace sonavex
