#include "Sonavex/vocabulary/CtcKeywordSpotter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/vocabulary/CtcDPAlgorithm.h"
#include "Sonavex/vocabulary/UnicodeText.h"
#include "platform/dsp/HalfFloat.h"

namespace sonavex {

namespace {

using Frames = std::vector<std::vector<float>>;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr int kChunkStride = CtcKeywordSpotter::maxModelSamples - CtcKeywordSpotter::chunkOverlapSamples;

// Log-softmax of one frame, all in 32-bit floats, the maximum subtracted
// before exponentiating so that large logits stay finite.
std::vector<float> logSoftmax(std::span<const float> scores, float temperature) {
    if (scores.empty()) return {};
    std::vector<float> frame(scores.begin(), scores.end());
    if (temperature != 1.0f) {
        for (float& score : frame) score /= temperature;
    }
    const float largest = *std::max_element(frame.begin(), frame.end());
    float sum = 0.0f;
    for (const float score : frame) sum += std::exp(score - largest);
    const float logSum = std::log(sum);
    for (float& score : frame) score = score - largest - logSum;
    return frame;
}

void lowerBlank(std::vector<float>& frame, int blankId, float blankBias) {
    if (blankBias != 0.0f && blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size()) {
        frame[static_cast<std::size_t>(blankId)] -= blankBias;
    }
}

// Reads elements of a model output through its strides as 32-bit floats.
class OutputReader {
public:
    explicit OutputReader(const MLMultiArray& array) : array_(array) {}

    [[nodiscard]] float at(std::int64_t storageOffset) const {
        switch (array_.dataType()) {
            case MLMultiArrayDataType::float32: return array_.data<float>()[storageOffset];
            case MLMultiArrayDataType::float16:
                return platform::halfToFloat(array_.data<std::uint16_t>()[storageOffset]);
            case MLMultiArrayDataType::float64: return static_cast<float>(array_.data<double>()[storageOffset]);
            case MLMultiArrayDataType::int32: return static_cast<float>(array_.data<std::int32_t>()[storageOffset]);
        }
        return 0.0f;
    }

private:
    const MLMultiArray& array_;
};

// Only the frames that cover valid samples are kept: ceil(valid x T / full
// window) of them, between 1 and T. Integer arithmetic keeps an exact
// multiple of a frame from rounding up to one frame too many.
std::size_t keptFrameCount(std::size_t frameCount, int validSamples) {
    if (frameCount == 0) return 0;
    if (validSamples >= CtcKeywordSpotter::maxModelSamples) return frameCount;
    const auto full = static_cast<std::int64_t>(CtcKeywordSpotter::maxModelSamples);
    const std::int64_t covering =
        (static_cast<std::int64_t>(std::max(validSamples, 0)) * static_cast<std::int64_t>(frameCount) + full - 1) /
        full;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(covering, 1, static_cast<std::int64_t>(frameCount)));
}

CtcLogProbResult trimLogProbs(Frames logProbs, int audioSampleCount) {
    logProbs.resize(keptFrameCount(logProbs.size(), audioSampleCount));
    CtcLogProbResult result;
    result.totalFrames = static_cast<int>(logProbs.size());
    result.frameDuration = logProbs.empty() ? 0.0
                                            : static_cast<double>(audioSampleCount) /
                                                  static_cast<double>(logProbs.size()) / CtcKeywordSpotter::sampleRate;
    result.logProbs = std::move(logProbs);
    result.audioSamplesUsed = audioSampleCount;
    return result;
}

MLMultiArray int32Scalar(std::int32_t value) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

// Element 0 of "mel_length" when the model gives it, else the features' last
// dimension; rank-4 features carry their frame count in dimension 2.
std::optional<double> melLengthOf(const platform::MLFeatureProvider& melOutput, const MLMultiArray& features) {
    std::optional<double> length;
    if (const MLMultiArray* given = melOutput.multiArrayValue("mel_length"); given && given->count() >= 1) {
        length = given->value(0);
    } else if (!features.shape().empty()) {
        length = static_cast<double>(features.shape().back());
    }
    if (features.shape().size() == 4) length = static_cast<double>(features.shape()[2]);
    return length;
}

platform::MLDictionaryFeatureProvider makeEncoderInput(const MLMultiArray& melFeatures,
                                                       std::optional<double> melLength) {
    // A length the encoder's Int32 input cannot hold is as unusable as none.
    if (!melLength || !(*melLength >= 1.0) || *melLength > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    }
    platform::MLDictionaryFeatureProvider input{{"melspectrogram_features", melFeatures},
                                                {"mel_length", int32Scalar(static_cast<std::int32_t>(*melLength))}};
    try {
        MLMultiArray one({1, 1, 1, 1}, MLMultiArrayDataType::float16);
        one.data<std::uint16_t>()[0] = platform::floatToHalf(1.0f);
        input.set("input_1", one);
    } catch (const platform::MLError&) {
        // Encoders without this input run as well; only those that need it fail.
    }
    return input;
}

// Joins the windows of long audio: the overlap's frames are the mean of both
// windows, the rest of each later window is appended.
Frames mergeChunks(std::vector<CtcLogProbResult>& chunks) {
    Frames merged = std::move(chunks.front().logProbs);
    const double overlapSeconds =
        static_cast<double>(CtcKeywordSpotter::chunkOverlapSamples) / CtcKeywordSpotter::sampleRate;
    const double overlap = overlapSeconds / chunks.front().frameDuration;
    const auto overlapFrames =
        static_cast<std::size_t>(std::min(overlap, static_cast<double>(std::numeric_limits<int>::max())));
    for (std::size_t c = 1; c < chunks.size(); ++c) {
        Frames& frames = chunks[c].logProbs;
        if (frames.empty()) continue;
        const std::size_t shared = std::min(merged.size(), overlapFrames);
        const std::size_t averaged = std::min(frames.size(), shared);
        const std::size_t firstAveraged = merged.size() - averaged;
        for (std::size_t i = 0; i < averaged; ++i) {
            std::vector<float>& target = merged[firstAveraged + i];
            const std::vector<float>& other = frames[i];
            const std::size_t common = std::min(target.size(), other.size());
            for (std::size_t v = 0; v < common; ++v) target[v] = (target[v] + other[v]) * 0.5f;
        }
        if (shared < frames.size()) {
            merged.insert(merged.end(), std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(averaged)),
                          std::make_move_iterator(frames.end()));
        }
    }
    return merged;
}

float thresholdFor(std::optional<float> minScore, std::size_t tokenCount) {
    if (!minScore) return ContextBiasingConstants::defaultMinSpotterScore;
    const int beyondBaseline =
        std::max(0, static_cast<int>(tokenCount) - ContextBiasingConstants::baselineTokenCountForThreshold);
    return *minScore - static_cast<float>(beyondBaseline) * ContextBiasingConstants::thresholdRelaxationPerToken;
}

const std::vector<int>* spottingTokens(const CustomVocabularyTerm& term) {
    const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
    return ids && !ids->empty() ? &*ids : nullptr;
}

SpotKeywordsResult detect(Frames logProbs, double frameDuration, int totalFrames,
                          const CustomVocabularyContext& customVocabulary, std::optional<float> minScore) {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    for (const CustomVocabularyTerm& term : customVocabulary.terms) {
        if (static_cast<long long>(unicode_text::graphemes(term.text).size()) < customVocabulary.minTermLength) {
            continue;
        }
        const std::vector<int>* tokens = spottingTokens(term);
        if (!tokens) continue;
        const auto spots =
            CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, thresholdFor(minScore, tokens->size()), true);
        for (const auto& spot : spots) {
            result.detections.push_back({term, spot.score, totalFrames, spot.startFrame, spot.endFrame,
                                         spot.startFrame * frameDuration, spot.endFrame * frameDuration});
        }
    }
    result.logProbs = std::move(logProbs);
    result.frameDuration = frameDuration;
    result.totalFrames = totalFrames;
    return result;
}

}  // namespace

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    CtcLogProbResult pass = audioSamples.size() <= static_cast<std::size_t>(maxModelSamples)
                                ? computeWithStagedModels(audioSamples)
                                : computeLogProbsChunked(audioSamples);
    return detect(std::move(pass.logProbs), pass.frameDuration, pass.totalFrames, customVocabulary, minScore);
}

SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(const std::vector<std::vector<float>>& logProbs,
                                                               double frameDuration,
                                                               const CustomVocabularyContext& customVocabulary,
                                                               std::optional<float> minScore) const {
    return detect(logProbs, frameDuration, static_cast<int>(logProbs.size()), customVocabulary, minScore);
}

std::vector<std::vector<float>> CtcKeywordSpotter::applyLogSoftmax(const std::vector<std::vector<float>>& rawLogits,
                                                                   int blankId, float temperature, float blankBias) {
    Frames result;
    result.reserve(rawLogits.size());
    for (const auto& frame : rawLogits) {
        std::vector<float> logProbs = logSoftmax(frame, temperature);
        lowerBlank(logProbs, blankId, blankBias);
        result.push_back(std::move(logProbs));
    }
    return result;
}

CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples) const {
    const std::size_t total = audioSamples.size();
    std::vector<CtcLogProbResult> chunks;
    for (std::size_t start = 0;; start += kChunkStride) {
        const std::size_t end = std::min(start + maxModelSamples, total);
        chunks.push_back(computeWithStagedModels(audioSamples.subspan(start, end - start)));
        if (start + maxModelSamples >= total) break;
    }
    if (chunks.empty() || !(chunks.front().frameDuration > 0.0)) return {};

    CtcLogProbResult result;
    result.frameDuration = chunks.front().frameDuration;
    result.logProbs = mergeChunks(chunks);
    result.totalFrames = static_cast<int>(result.logProbs.size());
    result.audioSamplesUsed = static_cast<int>(total);
    return result;
}

CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const {
    const std::size_t validCount = std::min(audioSamples.size(), static_cast<std::size_t>(maxModelSamples));
    const auto valid = static_cast<std::int32_t>(validCount);
    const platform::MLDictionaryFeatureProvider melInput{{"audio", prepareAudioArray(audioSamples.first(validCount))},
                                                         {"audio_length", int32Scalar(valid)}};
    const auto melOutput = models_.melSpectrogram.prediction(melInput, platform::MLPredictionOptions{});
    const MLMultiArray* features = melOutput.multiArrayValue("melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    const auto encoderOutput = models_.encoder.prediction(
        makeEncoderInput(*features, melLengthOf(melOutput, *features)), platform::MLPredictionOptions{});
    const MLMultiArray* ctcOutput = encoderOutput.multiArrayValue("ctc_head_raw_output");
    if (!ctcOutput) ctcOutput = encoderOutput.multiArrayValue("ctc_head_output");
    if (!ctcOutput) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    }
    return trimLogProbs(makeLogProbs(*ctcOutput), valid);
}

MLMultiArray CtcKeywordSpotter::prepareAudioArray(std::span<const float> validSamples) const {
    const auto& inputs = models_.melSpectrogram.modelDescription().inputDescriptionsByName;
    const auto declared = inputs.find("audio");
    const bool rankTwo = declared != inputs.end() && declared->second.multiArrayConstraint.shape.size() == 2;
    const bool halfFloats =
        declared != inputs.end() && declared->second.multiArrayConstraint.dataType == MLMultiArrayDataType::float16;
    std::vector<std::int64_t> shape{maxModelSamples};
    if (rankTwo) shape.insert(shape.begin(), 1);

    // New arrays are zero-filled, so everything after the valid samples is padding.
    MLMultiArray audio(std::move(shape), halfFloats ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
    if (halfFloats) {
        platform::convertFloatToHalf(validSamples.data(), audio.data<std::uint16_t>(), validSamples.size());
    } else if (!validSamples.empty()) {
        std::memcpy(audio.data<float>(), validSamples.data(), validSamples.size_bytes());
    }
    return audio;
}

std::vector<std::vector<float>> CtcKeywordSpotter::makeLogProbs(const MLMultiArray& ctcOutput) const {
    const auto& shape = ctcOutput.shape();
    const auto& strides = ctcOutput.strides();
    std::int64_t frameCount = 0;
    std::int64_t vocabularySize = 0;
    std::int64_t frameStride = 0;
    std::int64_t tokenStride = 0;
    if (shape.size() == 3) {  // [1, T, V]
        frameCount = shape[1];
        vocabularySize = shape[2];
        frameStride = strides[1];
        tokenStride = strides[2];
    } else if (shape.size() == 4) {  // [1, V, 1, T]
        vocabularySize = shape[1];
        frameCount = shape[3];
        tokenStride = strides[1];
        frameStride = strides[3];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + platform::bracketedShape(shape));
    }
    if (frameCount < 1 || vocabularySize < 1 || ctcOutput.count() == 0) return {};

    const OutputReader reader(ctcOutput);
    Frames logProbs;
    logProbs.reserve(static_cast<std::size_t>(frameCount));
    std::vector<float> scores(static_cast<std::size_t>(vocabularySize));
    for (std::int64_t t = 0; t < frameCount; ++t) {
        for (std::int64_t v = 0; v < vocabularySize; ++v) {
            scores[static_cast<std::size_t>(v)] = reader.at(t * frameStride + v * tokenStride);
        }
        std::vector<float> frame = logSoftmax(scores, temperature);
        lowerBlank(frame, blankId_, blankBias);
        logProbs.push_back(std::move(frame));
    }
    return logProbs;
}

}  // namespace sonavex
