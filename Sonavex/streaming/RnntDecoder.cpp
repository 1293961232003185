// The joint network answers with a token index directly, so no score row is
// searched here. The prediction network is run afresh at every symbol step;
// its state is adopted only when a real token is emitted.
#include "Sonavex/streaming/RnntDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/streaming/RnntDecoderError.h"

namespace sonavex {

using platform::MLDictionaryFeatureProvider;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

const MLMultiArray& requireOutput(const MLDictionaryFeatureProvider& outputs, const char* name) {
    const MLMultiArray* array = outputs.multiArrayValue(name);
    if (!array) throw RnntDecoderError::missingOutput(name);
    return *array;
}

std::int32_t tokenOf(const MLMultiArray& tokenId) {
    if (tokenId.count() < 1)
        throw ASRError::processingFailed("Unexpected token_id shape " + platform::bracketedShape(tokenId.shape()));
    const double value = tokenId.value(0);
    if (!std::isfinite(value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Unexpected token_id value " + std::to_string(value));
    return static_cast<std::int32_t>(value);
}

}  // namespace

RnntDecoder::RnntDecoder(platform::MLModel decoderModel, platform::MLModel jointModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      hState_({layers, 1, hiddenSize}, MLMultiArrayDataType::float32),
      cState_({layers, 1, hiddenSize}, MLMultiArrayDataType::float32),
      targets_({1, 1}, MLMultiArrayDataType::int32),
      targetLength_({1}, MLMultiArrayDataType::int32) {}

void RnntDecoder::resetState() noexcept {
    // The state may be a model's output array by now; a fresh zero array keeps
    // that output untouched for anyone else holding it.
    try {
        hState_ = MLMultiArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
        cState_ = MLMultiArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    } catch (...) {
        hState_.reset(0);
        cState_.reset(0);
    }
    lastToken_ = blankId;
}

void RnntDecoder::copyFrame(const MLMultiArray& encoderOutput, std::int64_t frame) {
    const std::int64_t channels = encoderOutput.shape()[1];
    if (encoderStep_.shape().size() != 3 || encoderStep_.shape()[1] != channels)
        encoderStep_ = MLMultiArray({1, channels, 1}, MLMultiArrayDataType::float32);
    float* destination = encoderStep_.data<float>();
    const auto& strides = encoderOutput.strides();
    if (encoderOutput.dataType() == MLMultiArrayDataType::float32) {
        const float* source = encoderOutput.data<float>() + frame * strides[2];
        for (std::int64_t i = 0; i < channels; ++i) destination[i] = source[i * strides[1]];
    } else {
        for (std::int64_t i = 0; i < channels; ++i)
            destination[i] = static_cast<float>(encoderOutput.value({0, i, frame}));
    }
}

MLMultiArray RnntDecoder::lastStepOf(const MLMultiArray& decoderOutput) const {
    const auto& shape = decoderOutput.shape();
    if (shape.size() != 3 || shape[2] < 2) return decoderOutput;
    const std::int64_t width = shape[1];
    const std::int64_t last = shape[2] - 1;
    MLMultiArray step({1, width, 1}, MLMultiArrayDataType::float32);
    float* destination = step.data<float>();
    for (std::int64_t i = 0; i < width; ++i) destination[i] = static_cast<float>(decoderOutput.value({0, i, last}));
    return step;
}

DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t /*timeOffset*/,
                                        std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < 1)
        throw ASRError::processingFailed("Unexpected encoder output shape " + platform::bracketedShape(shape));
    const std::int64_t frames = shape[2];
    const std::int64_t endFrame = validOutLen ? std::min(frames, *validOutLen) : frames;
    DecodeResult result;
    if (skipFrames >= endFrame) return result;

    targetLength_.data<std::int32_t>()[0] = 1;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < endFrame; ++t) {
        copyFrame(encoderOutput, t);
        for (std::int64_t symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            targets_.data<std::int32_t>()[0] = lastToken_;
            const MLDictionaryFeatureProvider decoderInput{
                {"targets", targets_}, {"target_length", targetLength_}, {"h_in", hState_}, {"c_in", cState_}};
            const MLDictionaryFeatureProvider decoderOutputs = decoderModel_.prediction(decoderInput);
            const MLMultiArray decoderStep = lastStepOf(requireOutput(decoderOutputs, "decoder"));

            const MLDictionaryFeatureProvider jointInput{{"encoder_step", encoderStep_}, {"decoder_step", decoderStep}};
            const MLDictionaryFeatureProvider jointOutputs = jointModel_.prediction(jointInput);
            const std::int32_t token = tokenOf(requireOutput(jointOutputs, "token_id"));

            if (token == eouId) {
                result.eouDetected = true;
                return result;
            }
            if (token == blankId) break;
            result.tokenIds.push_back(token);
            lastToken_ = token;
            const MLMultiArray& hOut = requireOutput(decoderOutputs, "h_out");
            const MLMultiArray& cOut = requireOutput(decoderOutputs, "c_out");
            hState_ = hOut;
            cState_ = cOut;
        }
    }
    return result;
}

std::vector<std::int64_t> RnntDecoder::decode(const MLMultiArray& encoderOutput, std::int64_t timeOffset,
                                              std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    return decodeWithEOU(encoderOutput, timeOffset, skipFrames, validOutLen).tokenIds;
}

}  // namespace sonavex
