// Single-window inference of the batch recogniser (preprocessor, encoder,
// optional CTC head, transducer decoding) and the building of text, token
// timings and confidence from decoded tokens.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "Sonavex/asr/ASRConstants.h"
#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/AsrManager.h"
#include "Sonavex/asr/TdtDecoderV2.h"
#include "Sonavex/asr/TdtDecoderV3.h"
#include "Sonavex/shared/MLArrayCache.h"
#include "platform/foundation/CancellationError.h"

namespace sonavex {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr int kSamplesPerFrame = ASRConstants::samplesPerEncoderFrame;
constexpr double kSecondsPerFrame = ASRConstants::secondsPerEncoderFrame;
constexpr double kCtcFrameDuration = 0.04;
constexpr std::string_view kWordMark = "\u2581";

std::string withWordMarksAsSpaces(std::string text) {
    for (std::size_t at = text.find(kWordMark); at != std::string::npos; at = text.find(kWordMark, at + 1)) {
        text.replace(at, kWordMark.size(), " ");
    }
    return text;
}

std::string trimmedSpacesAndTabs(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string tokenList(std::span<const int> tokens) {
    std::string text = "[";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(tokens[i]);
    }
    return text + "]";
}

std::string joinedNames(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Gives the window's input array back to the shared pool however the inference ends.
class ReturnToPool {
public:
    explicit ReturnToPool(MLMultiArray array) : array_(std::move(array)) {}
    ~ReturnToPool() { sharedMLArrayCache().returnArray(array_); }
    ReturnToPool(const ReturnToPool&) = delete;
    ReturnToPool& operator=(const ReturnToPool&) = delete;

private:
    MLMultiArray array_;
};

}  // namespace

AsrManager::FrameAlignedAudio AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const auto count = static_cast<std::int64_t>(samples.size());
    if (allowAlignment) {
        const std::int64_t frames = (count + kSamplesPerFrame - 1) / kSamplesPerFrame;
        const std::int64_t aligned = frames * kSamplesPerFrame;
        if (count < aligned && frames < 188) {
            samples.resize(static_cast<std::size_t>(aligned), 0.0f);
            return {std::move(samples), static_cast<int>(aligned)};
        }
    }
    return {std::move(samples), static_cast<int>(count)};
}

platform::MLDictionaryFeatureProvider AsrManager::createFeatureProvider(
    const std::vector<std::pair<std::string, MLMultiArray>>& features) {
    platform::MLDictionaryFeatureProvider provider;
    for (const auto& [name, array] : features) provider.set(name, array);
    return provider;
}

platform::MLDictionaryFeatureProvider AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                                                           std::optional<int> actualLength) const {
    const auto count = static_cast<std::int64_t>(samples.size());
    const MLMultiArray audio = sharedMLArrayCache().getArray({1, count}, MLMultiArrayDataType::float32);
    try {
        if (audio.strides().back() == 1) {
            std::copy(samples.begin(), samples.end(), audio.data<float>());
        } else {
            for (std::int64_t i = 0; i < count; ++i) audio.setValue(i, samples[static_cast<std::size_t>(i)]);
        }
        MLMultiArray length({1}, MLMultiArrayDataType::int32);
        length.data<std::int32_t>()[0] = actualLength.value_or(static_cast<int>(count));
        return createFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
    } catch (...) {
        sharedMLArrayCache().returnArray(audio);
        throw;
    }
}

platform::MLDictionaryFeatureProvider AsrManager::prepareEncoderInput(
    const platform::MLModel& encoder, const platform::MLFeatureProvider& preprocessorOutput,
    const platform::MLFeatureProvider& originalInput) {
    const auto& declared = encoder.modelDescription().inputDescriptionsByName;
    const bool complete = std::all_of(declared.begin(), declared.end(), [&](const auto& entry) {
        return preprocessorOutput.featureValue(entry.first) != nullptr;
    });
    platform::MLDictionaryFeatureProvider input;
    for (const auto& [name, description] : declared) {
        const platform::MLFeatureValue* value = preprocessorOutput.featureValue(name);
        if (!value && !complete) value = originalInput.featureValue(name);
        if (!value) {
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + joinedNames(preprocessorOutput.featureNames()) +
                                             ", " + "fallback inputs: " + joinedNames(originalInput.featureNames()));
        }
        input.set(name, *value);
    }
    return input;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(std::span<const float> samples,
                                                                      std::optional<int> originalLength,
                                                                      std::optional<int> actualAudioFrames,
                                                                      TdtDecoderState& decoderState,
                                                                      int contextFrameAdjustment, bool isLastChunk,
                                                                      int globalFrameOffset, std::stop_token stop) {
    const platform::MLDictionaryFeatureProvider preprocessorInput = preparePreprocessorInput(samples, originalLength);
    const ReturnToPool returnAudio(*preprocessorInput.multiArrayValue("audio_signal"));

    const Bound current = bound();
    if (!current.models) throw ASRError::notInitialized();
    const AsrModels& models = *current.models;
    platform::checkCancellation(stop);
    platform::MLDictionaryFeatureProvider encoderResult =
        models.preprocessor.prediction(preprocessorInput, predictionOptions_);
    if (models.encoder) {
        const platform::MLDictionaryFeatureProvider encoderInput =
            prepareEncoderInput(*models.encoder, encoderResult, preprocessorInput);
        platform::checkCancellation(stop);
        encoderResult = models.encoder->prediction(encoderInput, predictionOptions_);
    }
    const MLMultiArray* encoderOutput = encoderResult.multiArrayValue("encoder");
    if (!encoderOutput) throw ASRError::processingFailed("Invalid encoder output");
    const MLMultiArray* encoderLength = encoderResult.multiArrayValue("encoder_length");
    if (!encoderLength) throw ASRError::processingFailed("Invalid encoder output length");
    const int encoderSequenceLength = static_cast<int>(encoderLength->value(0));

    // The CTC head only runs for a window that is the whole audio.
    std::optional<MLMultiArray> ctcLogits;
    if (models.ctcHead && isLastChunk && globalFrameOffset == 0) {
        try {
            const platform::MLDictionaryFeatureProvider ctcOutput = models.ctcHead->prediction(
                createFeatureProvider({{"encoder_output", *encoderOutput}}), predictionOptions_);
            if (const MLMultiArray* logits = ctcOutput.multiArrayValue("ctc_logits")) ctcLogits = *logits;
        } catch (const std::exception& error) {
            logger_.warning(std::string("CTC head inference failed: ") + error.what());
        }
    }
    {
        std::lock_guard lock(mutex_);
        cachedCtcLogits_ = ctcLogits;
        cachedCtcFrameDuration_ = ctcLogits ? std::optional<double>(kCtcFrameDuration) : std::nullopt;
        cachedCtcValidFrames_ = ctcLogits ? std::optional<int>(encoderSequenceLength) : std::nullopt;
    }

    const int frames = actualAudioFrames.value_or(static_cast<int>(
        std::ceil(static_cast<double>(originalLength.value_or(static_cast<int>(samples.size()))) / kSamplesPerFrame)));

    ASRConfig decodingConfig = config_;
    decodingConfig.encoderHiddenSize = encoderHiddenSize(models.version);
    const TdtDecoderV3 decoder(models.version == AsrModelVersion::v3 ? decodingConfig
                                                                     : TdtDecoderV2(decodingConfig).config());
    TdtHypothesis hypothesis =
        decoder.decodeWithTimings(*encoderOutput, encoderSequenceLength, frames, models.decoder, models.joint,
                                  decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset, stop);
    return {std::move(hypothesis), encoderSequenceLength};
}

AsrManager::ChunkResult AsrManager::transcribeChunk(std::span<const float> samples, AudioSource source,
                                                    const std::vector<int>& previousTokens, bool isLastChunk,
                                                    std::stop_token stop) {
    TdtDecoderState state = decoderState(source);
    FrameAlignedAudio aligned =
        frameAlignedAudio(std::vector<float>(samples.begin(), samples.end()), previousTokens.empty());
    if (aligned.samples.size() < static_cast<std::size_t>(ASRConstants::maxModelSamples)) {
        aligned.samples.resize(ASRConstants::maxModelSamples, 0.0f);
    }
    InferenceResult inference = executeMLInferenceWithTimings(aligned.samples, aligned.frameAlignedLength, std::nullopt,
                                                              state, 0, isLastChunk, 0, stop);
    {
        std::lock_guard lock(mutex_);
        stateLocked(source) = state;
    }
    TdtHypothesis& hypothesis = inference.hypothesis;
    ChunkResult result{std::move(hypothesis.ySequence), std::move(hypothesis.timestamps),
                       std::move(hypothesis.tokenConfidences), inference.encoderSequenceLength};
    if (!previousTokens.empty() && !result.tokens.empty()) {
        auto [tokens, removed] = removeDuplicateTokenSequence(previousTokens, result.tokens, 12);
        result.tokens = std::move(tokens);
        if (removed >= 1) {
            const auto drop = [removed](auto& list) {
                list.erase(list.begin(), list.begin() + std::min<std::ptrdiff_t>(removed, std::ssize(list)));
            };
            drop(result.timestamps);
            drop(result.confidences);
        }
    }
    return result;
}

std::pair<std::vector<int>, int> AsrManager::removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                                          const std::vector<int>& current,
                                                                          int maxOverlap) const {
    std::vector<int> tokens = current;
    int removed = 0;
    if (!previous.empty() && !tokens.empty() && previous.back() == tokens.front() &&
        (tokens.front() == 7883 || tokens.front() == 7952 || tokens.front() == 7948)) {
        tokens.erase(tokens.begin());
        removed = 1;
    }
    const int previousCount = static_cast<int>(previous.size());
    const int currentCount = static_cast<int>(tokens.size());
    const int overlap = std::min(currentCount, maxOverlap);
    if (previousCount < 2 || overlap < 2) return {std::move(tokens), removed};
    const int longest = std::min(overlap, std::min(previousCount, 15));

    for (int length = longest; length >= 2; --length) {
        if (std::equal(previous.end() - length, previous.end(), tokens.begin())) {
            logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(length) + ": " +
                          tokenList(std::span(tokens).first(static_cast<std::size_t>(length))));
            tokens.erase(tokens.begin(), tokens.begin() + length);
            return {std::move(tokens), removed + length};
        }
    }

    const int boundarySearch = config_.tdtConfig.boundarySearchFrames;
    const int searchStart = std::max(0, previousCount - 15);
    for (int length = longest; length >= 2; --length) {
        for (int previousStart = searchStart; previousStart <= previousCount - length; ++previousStart) {
            const int currentStarts = std::min(currentCount - length + 1, boundarySearch);
            for (int currentStart = 0; currentStart < currentStarts; ++currentStart) {
                if (!std::equal(previous.begin() + previousStart, previous.begin() + previousStart + length,
                                tokens.begin() + currentStart)) {
                    continue;
                }
                logger_.debug("Found duplicate sequence length=" + std::to_string(length) +
                              " at currStart=" + std::to_string(currentStart) + ": " +
                              tokenList(std::span(tokens).subspan(static_cast<std::size_t>(currentStart),
                                                                  static_cast<std::size_t>(length))) +
                              " (boundarySearch=" + std::to_string(boundarySearch) + ")");
                tokens.erase(tokens.begin(), tokens.begin() + currentStart + length);
                return {std::move(tokens), removed + currentStart + length};
            }
        }
    }
    return {std::move(tokens), removed};
}

std::vector<TokenTiming> AsrManager::createTokenTimings(std::span<const int> tokens, std::span<const int> timestamps,
                                                        std::span<const float> confidences,
                                                        std::span<const int> tokenDurations) const {
    if (tokens.empty() || timestamps.size() != tokens.size() || confidences.size() != tokens.size()) return {};
    const bool hasDurations = !tokenDurations.empty();
    std::size_t count = std::min(tokens.size(), timestamps.size());
    if (hasDurations) count = std::min(count, tokenDurations.size());

    struct Entry {
        int token;
        int timestamp;
        float confidence;
        int duration;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({tokens[i], timestamps[i], confidences[i], hasDurations ? tokenDurations[i] : 0});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.timestamp < b.timestamp; });

    const auto vocabulary = bound().vocabulary;
    std::vector<TokenTiming> timings;
    timings.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const double start = entry.timestamp * kSecondsPerFrame;
        double end = 0;
        if (hasDurations && entry.duration >= 1) {
            end = start + std::max(entry.duration * kSecondsPerFrame, kSecondsPerFrame);
        } else {
            end = start + kSecondsPerFrame;
            if (i + 1 < entries.size()) end = std::max(end, entries[i + 1].timestamp * kSecondsPerFrame);
        }
        end = std::max(end, start + 0.001);
        std::string text = "token_" + std::to_string(entry.token);
        if (vocabulary) {
            if (const auto found = vocabulary->find(entry.token); found != vocabulary->end()) text = found->second;
        }
        timings.push_back({withWordMarksAsSpaces(std::move(text)), entry.token, start, end, entry.confidence});
    }
    return timings;
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences) const {
    if (isEmpty) return 0.1f;
    if (tokenConfidences.empty() || static_cast<int>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    const float sum = std::accumulate(tokenConfidences.begin(), tokenConfidences.end(), 0.0f);
    return std::max(std::min(sum / static_cast<float>(tokenCount), 1.0f), 0.1f);
}

std::string AsrManager::convertTokensToText(std::span<const int> tokens) const {
    if (tokens.empty()) return {};
    const auto vocabulary = bound().vocabulary;
    std::string text;
    if (vocabulary) {
        for (int token : tokens) {
            if (const auto found = vocabulary->find(token); found != vocabulary->end()) text += found->second;
        }
    }
    return trimmedSpacesAndTabs(withWordMarksAsSpaces(std::move(text)));
}

}  // namespace sonavex
