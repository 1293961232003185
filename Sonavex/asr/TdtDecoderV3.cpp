// The transducer decoding loop: priming, the main loop with blank skipping
// and the per-frame symbol limit, the final pass over the last window and the
// state handed to the next window.
#include "Sonavex/asr/TdtDecoderV3.h"

#include <algorithm>
#include <cmath>

#include "Sonavex/asr/ASRConstants.h"
#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/DecoderProjectionLayout.h"
#include "Sonavex/asr/EncoderFrameView.h"
#include "Sonavex/asr/ReusableJointInput.h"
#include "Sonavex/shared/ANEMemoryUtils.h"
#include "platform/foundation/CancellationError.h"

namespace sonavex {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Tokens after which a window's cached decoder output is not carried on.
bool isBoundaryToken(int token) {
    return token == 7883 || token == 7952 || token == 7948;
}

struct JointDecision {
    int token = 0;
    float confidence = 0;
    int durationClass = 0;
};

// Everything one call allocates once and refills per step.
class DecodingSession {
public:
    DecodingSession(const platform::MLModel& decoderModel, const platform::MLModel& jointModel, TdtDecoderState& state,
                    int hiddenSize)
        : decoderModel_(decoderModel),
          jointModel_(jointModel),
          state_(state),
          targets_({1, 1}, MLMultiArrayDataType::int32),
          targetLength_({1}, MLMultiArrayDataType::int32),
          jointInput_(ANEMemoryUtils::createAlignedArray({1, hiddenSize, 1}, MLMultiArrayDataType::float32, true),
                      ANEMemoryUtils::createAlignedArray({1, ASRConstants::decoderHiddenSize, 1},
                                                         MLMultiArrayDataType::float32, true)),
          encoderStepData_(jointInput_.encoderStep().data<float>()),
          encoderStepStride_(jointInput_.encoderStep().strides()[1]),
          tokenId_({1, 1, 1}, MLMultiArrayDataType::int32),
          tokenProb_({1, 1, 1}, MLMultiArrayDataType::float32),
          duration_({1, 1, 1}, MLMultiArrayDataType::int32) {
        targetLength_.data<std::int32_t>()[0] = 1;
        jointOptions_.outputBackings = {{"token_id", tokenId_}, {"token_prob", tokenProb_}, {"duration", duration_}};
    }

    // Feeds `label` to the prediction network, advancing the state's arrays in place.
    platform::MLDictionaryFeatureProvider runDecoder(int label) {
        targets_.data<std::int32_t>()[0] = label;
        const platform::MLDictionaryFeatureProvider input{{"targets", targets_},
                                                          {"target_length", targetLength_},
                                                          {"h_in", state_.hiddenState},
                                                          {"c_in", state_.cellState}};
        platform::MLPredictionOptions options;
        options.outputBackings = {{"h_out", state_.hiddenState}, {"c_out", state_.cellState}};
        platform::MLDictionaryFeatureProvider output = decoderModel_.prediction(input, options);
        state_.update(output);
        return output;
    }

    // The decoder output for `label`: the state's cached one, else a fresh run
    // that is used for this step only.
    MLMultiArray decoderOutput(int label) {
        if (state_.predictorOutput) return *state_.predictorOutput;
        return TdtDecoderV3::extractFeatureValue(runDecoder(label), "decoder", "Invalid decoder output");
    }

    // Runs the decoder on an emitted token and caches its output in the state.
    void advanceDecoder(int token) {
        state_.predictorOutput =
            TdtDecoderV3::extractFeatureValue(runDecoder(token), "decoder", "Invalid decoder output");
    }

    void loadProjection(const MLMultiArray& projection) {
        (void)normalizeDecoderProjection(projection, jointInput_.decoderStep());
    }

    void loadFrame(const EncoderFrameView& view, std::int64_t frame) {
        view.copyFrame(frame, encoderStepData_, encoderStepStride_);
    }

    JointDecision runJoint() {
        const platform::MLDictionaryFeatureProvider output = jointModel_.prediction(jointInput_, jointOptions_);
        const MLMultiArray token =
            TdtDecoderV3::extractFeatureValue(output, "token_id", "Joint decision output missing token_id");
        const MLMultiArray probability =
            TdtDecoderV3::extractFeatureValue(output, "token_prob", "Joint decision output missing token_prob");
        const MLMultiArray duration =
            TdtDecoderV3::extractFeatureValue(output, "duration", "Joint decision output missing duration");
        if (token.count() != 1 || probability.count() != 1 || duration.count() != 1) {
            throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
        }
        JointDecision decision;
        decision.token = static_cast<int>(token.value(0));
        const float raw = static_cast<float>(probability.value(0));
        decision.confidence = std::isfinite(raw) ? std::clamp(raw, 0.0f, 1.0f) : 0.0f;
        decision.durationClass = static_cast<int>(duration.value(0));
        return decision;
    }

private:
    const platform::MLModel& decoderModel_;
    const platform::MLModel& jointModel_;
    TdtDecoderState& state_;
    MLMultiArray targets_;
    MLMultiArray targetLength_;
    ReusableJointInput jointInput_;
    float* encoderStepData_;
    std::int64_t encoderStepStride_;
    MLMultiArray tokenId_;
    MLMultiArray tokenProb_;
    MLMultiArray duration_;
    platform::MLPredictionOptions jointOptions_;
};

TdtHypothesis emptyHypothesis(const TdtDecoderState& state) {
    TdtHypothesis hypothesis;
    hypothesis.decState = state;
    return hypothesis;
}

}  // namespace

MLMultiArray TdtDecoderV3::extractFeatureValue(const platform::MLFeatureProvider& output, std::string_view key,
                                               const std::string& errorMessage) {
    const MLMultiArray* array = output.multiArrayValue(key);
    if (!array) throw ASRError::processingFailed(errorMessage);
    return *array;
}

int TdtDecoderV3::mapDurationBin(int index, const std::vector<int>& durationBins) {
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size()) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    }
    return durationBins[static_cast<std::size_t>(index)];
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const MLMultiArray& encoderOutput, int encoderSequenceLength,
                                              int actualAudioFrames, const platform::MLModel& decoderModel,
                                              const platform::MLModel& jointModel, TdtDecoderState& state,
                                              int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                              std::stop_token stop) const {
    if (encoderSequenceLength < 2) return emptyHypothesis(state);

    const TdtConfig& tdt = config_.tdtConfig;
    const int blank = tdt.blankId;
    const int maxSymbols = tdt.maxSymbolsPerStep;
    const EncoderFrameView view(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize);

    TdtHypothesis hypothesis = emptyHypothesis(state);

    int t = 0;
    if (!state.timeJump) {
        t = contextFrameAdjustment;
    } else if (*state.timeJump == 0 && contextFrameAdjustment == 0) {
        t = 25;  // 2.0 s of frames: the overlap a chained caller already decoded
    } else {
        t = std::max(0, *state.timeJump + contextFrameAdjustment);
    }
    const int frames = std::min(actualAudioFrames, encoderSequenceLength);
    const int lastFrame = frames - 1;
    if (t >= frames) return emptyHypothesis(state);

    DecodingSession session(decoderModel, jointModel, state, config_.encoderHiddenSize);

    if (!state.lastToken && !state.predictorOutput) {
        state.hiddenState.fillZero();
        state.cellState.fillZero();
        session.advanceDecoder(blank);
    }

    // The state takes the last token only when the call succeeds; a failed
    // call leaves it, and the time jump, as they were.
    std::optional<int> lastToken = state.lastToken;
    auto emit = [&](int token, int frame, float confidence, int duration) {
        hypothesis.ySequence.push_back(token);
        hypothesis.timestamps.push_back(frame + globalFrameOffset);
        hypothesis.tokenConfidences.push_back(confidence);
        hypothesis.tokenDurations.push_back(duration);
        hypothesis.score += confidence;
        lastToken = token;
    };
    auto blankDuration = [](int duration) { return duration == 0 || duration == 1 ? 1 : duration; };

    int emitted = 0;
    int emissionsOnFrame = 0;
    int lastEmissionFrame = -1;  // none
    int position = t;
    while (t < frames) {
        platform::checkCancellation(stop);
        session.loadProjection(session.decoderOutput(lastToken.value_or(blank)));
        session.loadFrame(view, std::min(t, lastFrame));
        JointDecision decision = session.runJoint();
        int duration = mapDurationBin(decision.durationClass, tdt.durationBins);
        if (decision.token == blank) {
            duration = blankDuration(duration);
        } else if (duration == 0 && lastEmissionFrame == t) {
            duration = 1;  // a second zero-duration token on one frame moves on
        }
        int next = t + duration;

        while (decision.token == blank && next < frames) {
            t = next;
            platform::checkCancellation(stop);
            session.loadFrame(view, std::min(t, lastFrame));
            decision = session.runJoint();
            duration = mapDurationBin(decision.durationClass, tdt.durationBins);
            if (decision.token == blank) duration = blankDuration(duration);
            next = t + duration;
        }

        if (next < frames && decision.token != blank) {
            if (++emitted > tdt.maxTokensPerChunk) {
                position = next;
                break;
            }
            emit(decision.token, t, decision.confidence, duration);
            session.advanceDecoder(decision.token);

            bool forceOn = false;
            if (lastEmissionFrame == t) {
                forceOn = ++emissionsOnFrame >= maxSymbols;
            } else if (maxSymbols <= 1) {
                forceOn = true;
            } else {
                emissionsOnFrame = 1;
                lastEmissionFrame = t;
            }
            if (forceOn) {
                next = std::min(next + 1, lastFrame);
                emissionsOnFrame = 0;
                lastEmissionFrame = -1;
            }
        }
        t = next;
        position = next;
    }

    if (isLastChunk) {
        if (maxSymbols >= 1) {
            int finalPosition = position;
            int consecutiveBlanks = 0;
            const int viewFrames = static_cast<int>(view.count());
            for (int attempt = 0; attempt < maxSymbols; ++attempt) {
                if (consecutiveBlanks >= tdt.consecutiveBlankLimit) break;
                platform::checkCancellation(stop);
                session.loadProjection(session.decoderOutput(lastToken.value_or(blank)));
                const int candidates[3] = {std::min(finalPosition, viewFrames - 1), std::min(lastFrame, viewFrames - 1),
                                           std::min(std::max(0, frames - 2), viewFrames - 1)};
                session.loadFrame(view, candidates[attempt % 3]);
                const JointDecision decision = session.runJoint();
                int duration = mapDurationBin(decision.durationClass, tdt.durationBins);
                if (decision.token == blank) {
                    ++consecutiveBlanks;
                } else {
                    emit(decision.token, std::min(finalPosition, lastFrame), decision.confidence, duration);
                    session.advanceDecoder(decision.token);
                    consecutiveBlanks = 0;
                }
                if (duration < 1) duration = 1;
                finalPosition = std::min(finalPosition + duration, frames);
            }
        }
        state.predictorOutput.reset();
    }

    // The state keeps the decoder output of its own last run (none after a
    // last window), so a chained next call continues from the arrays it holds.
    state.lastToken = lastToken;
    hypothesis.lastToken = lastToken;
    if (lastToken && isBoundaryToken(*lastToken)) state.predictorOutput.reset();
    if (isLastChunk) {
        state.timeJump.reset();
    } else {
        state.timeJump = position - frames;
    }
    return hypothesis;
}

}  // namespace sonavex
