// The search step of the end-of-utterance recogniser: walks the encoder frames
// of one chunk and, for each, runs the prediction network and the joint
// network, which itself names the chosen token. Greedy, at most two symbols
// per frame; the dedicated end-of-utterance token stops the chunk at once.
// The recurrent state and the last token carry over from call to call until
// resetState(). Not safe for concurrent use: its recogniser serialises calls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ml/MLFeatureProvider.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex {

struct DecodeResult {
    // Emitted tokens in order, without blanks and the end-of-utterance token.
    std::vector<std::int64_t> tokenIds;
    bool eouDetected = false;
    bool operator==(const DecodeResult&) const = default;
};

class RnntDecoder {
public:
    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr std::int64_t maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    // Zero state, last token blank. Throws platform::MLError when the state
    // arrays cannot be made.
    RnntDecoder(platform::MLModel decoderModel, platform::MLModel jointModel);

    void resetState() noexcept;

    // Decodes frames skipFrames up to min(T, validOutLen) of an encoder
    // output [1, H, T]. Model errors (platform::MLError) pass through; a
    // missing output fails with RnntDecoderError, an encoder output that is
    // not [1 or more, H, T] or a "token_id" without a usable element with
    // ASRError::processingFailed. The time offset is accepted and not used.
    [[nodiscard]] DecodeResult decodeWithEOU(const platform::MLMultiArray& encoderOutput, std::int64_t timeOffset,
                                             std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);
    [[nodiscard]] std::vector<std::int64_t> decode(const platform::MLMultiArray& encoderOutput, std::int64_t timeOffset,
                                                   std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);

    [[nodiscard]] std::int32_t lastToken() const noexcept { return lastToken_; }
    [[nodiscard]] const platform::MLMultiArray& hState() const noexcept { return hState_; }
    [[nodiscard]] const platform::MLMultiArray& cState() const noexcept { return cState_; }

private:
    void copyFrame(const platform::MLMultiArray& encoderOutput, std::int64_t frame);
    [[nodiscard]] platform::MLMultiArray lastStepOf(const platform::MLMultiArray& decoderOutput) const;

    platform::MLModel decoderModel_;
    platform::MLModel jointModel_;
    platform::MLMultiArray hState_;
    platform::MLMultiArray cState_;
    std::int32_t lastToken_ = blankId;
    // Reused between steps: the joint runs synchronously and keeps none of its inputs.
    platform::MLMultiArray targets_;
    platform::MLMultiArray targetLength_;
    platform::MLMultiArray encoderStep_;
};

}  // namespace sonavex
