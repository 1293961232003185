// Creation, reset and update of the transducer decoder state.
#include "Sonavex/asr/TdtDecoderState.h"

#include "Sonavex/asr/ASRConstants.h"
#include "Sonavex/shared/ANEMemoryUtils.h"

namespace sonavex {

TdtDecoderState::TdtDecoderState(int decoderLayers)
    : hiddenState(ANEMemoryUtils::createAlignedArray({decoderLayers, 1, ASRConstants::decoderHiddenSize},
                                                     platform::MLMultiArrayDataType::float32, true)),
      cellState(ANEMemoryUtils::createAlignedArray({decoderLayers, 1, ASRConstants::decoderHiddenSize},
                                                   platform::MLMultiArrayDataType::float32, true)) {
    hiddenState.fillZero();
    cellState.fillZero();
}

void TdtDecoderState::reset() {
    hiddenState.fillZero();
    cellState.fillZero();
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

void TdtDecoderState::update(const platform::MLFeatureProvider& output) {
    if (const platform::MLMultiArray* hidden = output.multiArrayValue("h_out")) hiddenState = *hidden;
    if (const platform::MLMultiArray* cell = output.multiArrayValue("c_out")) cellState = *cell;
}

}  // namespace sonavex
