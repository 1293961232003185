// Greedy, frame-synchronous token-and-duration transducer decoding of one
// model window: a blank only moves time forward, a token is emitted at the
// current frame, every joint prediction also says how many frames to move on,
// and the prediction network runs only after an emission. One decoder object
// serves one decoding at a time.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavex/asr/ASRConfig.h"
#include "Sonavex/asr/TdtDecoderState.h"
#include "Sonavex/asr/TdtHypothesis.h"
#include "Sonavex/shared/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config) : config_(std::move(config)) {}

    [[nodiscard]] const ASRConfig& config() const noexcept { return config_; }

    // Decodes the valid frames of `encoderOutput` ([1, H, T] or [1, T, H])
    // with the caller's state, which it updates. `contextFrameAdjustment` is
    // the number of leading frames that belong to audio already decoded;
    // `globalFrameOffset` the window's first frame in the whole audio. Throws
    // ASRError, the runtime's errors, or platform::CancellationError when
    // `stop` is requested (checked at every step).
    [[nodiscard]] TdtHypothesis decodeWithTimings(const platform::MLMultiArray& encoderOutput,
                                                  int encoderSequenceLength, int actualAudioFrames,
                                                  const platform::MLModel& decoderModel,
                                                  const platform::MLModel& jointModel, TdtDecoderState& decoderState,
                                                  int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                                  std::stop_token stop = {}) const;

    // The named output as a multi-array; ASRError::processingFailed(errorMessage) when absent.
    [[nodiscard]] static platform::MLMultiArray extractFeatureValue(const platform::MLFeatureProvider& output,
                                                                    std::string_view key,
                                                                    const std::string& errorMessage);
    // Entry `index` of the bins; "Duration bin index out of range: <index>" otherwise.
    [[nodiscard]] static int mapDurationBin(int index, const std::vector<int>& durationBins);

private:
    ASRConfig config_;
    AppLogger logger_{"TDT"};
};

}  // namespace sonavex
