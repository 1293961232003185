// Deep copies of LS-EEND recurrent states.
#include "Sonavex/diarization/lseend/LSEENDModelState.h"

#include "Sonavex/shared/ANEMemoryUtils.h"

namespace sonavex {

namespace {

platform::MLMultiArray copied(const platform::MLMultiArray& source) {
    // Every element is overwritten by the copy, so the new memory needs no clearing.
    platform::MLMultiArray destination =
        ANEMemoryUtils::createAlignedArray(source.shape(), platform::MLMultiArrayDataType::float32, false);
    ANEMemoryUtils::strideAwareCopy(source, destination);
    return destination;
}

}  // namespace

LSEENDModelState LSEENDModelState::copy() const {
    return {copied(encRetKv), copied(encRetScale), copied(encConvCache),
            copied(decRetKv), copied(decRetScale), copied(topBuffer)};
}

}  // namespace sonavex
