// Loading the LS-EEND step model, one model step, and the whole-recording
// operations built on a streaming session.
#include "Sonavex/diarization/lseend/LSEENDInferenceHelper.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingSession.h"
#include "Sonavex/shared/ANEMemoryUtils.h"
#include "Sonavex/shared/AudioConverter.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/FileError.h"

namespace sonavex {

namespace fs = std::filesystem;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// The largest state tensor the engine allocates: each step makes six new ones.
constexpr std::int64_t largestStateElements = std::int64_t{1} << 26;

void requireUsableStateShape(const char* name, const std::vector<std::int64_t>& shape) {
    std::int64_t elements = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0)
            throw LSEENDError::invalidMetadata("\"state_shapes\" gives \"" + std::string(name) +
                                               "\" the negative dimension " + std::to_string(dimension) + ".");
        if (__builtin_mul_overflow(elements, dimension, &elements) || elements > largestStateElements)
            throw LSEENDError::invalidMetadata("\"state_shapes\" gives \"" + std::string(name) + "\" more than " +
                                               std::to_string(largestStateElements) + " elements.");
    }
}

// What the engine allocates from and divides by; the front-end geometry is
// checked when its spectrogram is made.
LSEENDModelMetadata usableMetadata(const fs::path& metadataURL) {
    LSEENDModelMetadata metadata = LSEENDModelMetadata::decode(platform::readWholeFile(metadataURL));
    const LSEENDStateShapes& shapes = metadata.stateShapes();
    const std::vector<std::int64_t>* ordered[] = {&shapes.encRetKv, &shapes.encRetScale, &shapes.encConvCache,
                                                  &shapes.decRetKv, &shapes.decRetScale, &shapes.topBuffer};
    for (std::size_t i = 0; i < LSEENDModelState::inputNames.size(); ++i)
        requireUsableStateShape(LSEENDModelState::inputNames[i], *ordered[i]);
    if (metadata.maxNspks() < 1)
        throw LSEENDError::invalidMetadata("\"max_nspks\" must be at least 1, is " +
                                           std::to_string(metadata.maxNspks()) + ".");
    if (metadata.fullOutputDim() != metadata.maxNspks())
        throw LSEENDError::invalidMetadata("\"full_output_dim\" " + std::to_string(metadata.fullOutputDim()) +
                                           " differs from \"max_nspks\" " + std::to_string(metadata.maxNspks()) + ".");
    return metadata;
}

platform::MLModel loadModel(const fs::path& modelURL, platform::MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return platform::MLModel::load(LSEENDInferenceHelper::compiledModelURL(modelURL), configuration);
}

// The first `count` values of the logits in their logical order.
std::vector<float> leadingValues(const MLMultiArray& logits, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        std::memcpy(values.data(), logits.data<float>(), values.size() * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(logits[i]);
    }
    return values;
}

double roundedToMilliseconds(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace

std::shared_ptr<LSEENDInferenceHelper> LSEENDInferenceHelper::load(const LSEENDModelDescriptor& descriptor,
                                                                   platform::MLComputeUnits computeUnits) {
    return std::make_shared<LSEENDInferenceHelper>(Passkey{}, descriptor, computeUnits);
}

LSEENDInferenceHelper::LSEENDInferenceHelper(Passkey, const LSEENDModelDescriptor& descriptor,
                                             platform::MLComputeUnits computeUnits)
    : descriptor_(descriptor),
      computeUnits_(computeUnits),
      metadata_(usableMetadata(descriptor.metadataURL)),
      featureConfig_(metadata_),
      targetSampleRate_(metadata_.resolvedSampleRate()),
      modelFrameHz_(metadata_.frameHz()),
      streamingLatencySeconds_(metadata_.streamingLatencySeconds()),
      decodeMaxSpeakers_(metadata_.maxNspks()),
      melSpectrogram_(makeLSEENDSpectrogram(featureConfig_)),
      model_(loadModel(descriptor.modelURL, computeUnits)) {
    offlineFeatureExtractor_ = std::make_unique<LSEENDOfflineFeatureExtractor>(metadata_, melSpectrogram_);
    frameArray_ = memoryOptimizer_.createAlignedArray({1, 1, metadata_.inputDim()}, MLMultiArrayDataType::float32);
    ingestArray_ = memoryOptimizer_.createAlignedArray({1}, MLMultiArrayDataType::float32);
    decodeArray_ = memoryOptimizer_.createAlignedArray({1}, MLMultiArrayDataType::float32);
    logger_.info("Loaded LS-EEND variant " + ModelNames::LSEEND::rawValue(descriptor_.variant) + " @ " +
                 descriptor_.modelURL.string());
}

LSEENDStreamingSession LSEENDInferenceHelper::createSession(std::int64_t inputSampleRate) {
    return LSEENDStreamingSession(shared_from_this(), inputSampleRate, melSpectrogram_);
}

LSEENDStreamingSession LSEENDInferenceHelper::createSession(std::int64_t inputSampleRate,
                                                            std::shared_ptr<AudioMelSpectrogram> melSpectrogram) {
    return LSEENDStreamingSession(shared_from_this(), inputSampleRate, std::move(melSpectrogram));
}

LSEENDStepOutput LSEENDInferenceHelper::predictStep(std::span<const float> frame, const LSEENDModelState& state,
                                                    float ingest, float decode) {
    std::scoped_lock lock(lock_);
    memoryOptimizer_.optimizedCopy(frame, frameArray_, 0, false);
    ingestArray_.setValue(0, ingest);
    decodeArray_.setValue(0, decode);

    platform::MLDictionaryFeatureProvider input;
    input.set("frame", frameArray_);
    const auto tensors = state.tensors();
    for (std::size_t i = 0; i < tensors.size(); ++i) input.set(LSEENDModelState::inputNames[i], tensors[i].get());
    input.set("ingest", ingestArray_);
    input.set("decode", decodeArray_);
    const platform::MLDictionaryFeatureProvider output = model_.prediction(input);

    const auto required = [&](const char* name) -> const MLMultiArray& {
        const MLMultiArray* array = output.multiArrayValue(name);
        if (!array) throw LSEENDError::missingFeature(name);
        return *array;
    };
    const MLMultiArray& logits = required("full_logits");
    std::array<const MLMultiArray*, 6> stateOutputs{};
    for (std::size_t i = 0; i < stateOutputs.size(); ++i) stateOutputs[i] = &required(LSEENDModelState::outputNames[i]);

    std::array<MLMultiArray, 6> next;
    for (std::size_t i = 0; i < next.size(); ++i) {
        next[i] = memoryOptimizer_.createAlignedArray(stateOutputs[i]->shape(), MLMultiArrayDataType::float32);
        ANEMemoryUtils::strideAwareCopy(*stateOutputs[i], next[i]);
    }

    const std::int64_t width = metadata_.fullOutputDim();
    if (logits.count() < width)
        throw LSEENDError::modelPredictionFailed("\"full_logits\" holds " + std::to_string(logits.count()) +
                                                 " values, fewer than the " + std::to_string(width) +
                                                 " of full_output_dim.");
    return {leadingValues(logits, width), {next[0], next[1], next[2], next[3], next[4], next[5]}};
}

LSEENDModelState LSEENDInferenceHelper::initialState() {
    const LSEENDStateShapes& shapes = metadata_.stateShapes();
    const auto zeros = [&](const std::vector<std::int64_t>& shape) {
        return memoryOptimizer_.createAlignedArray(shape, MLMultiArrayDataType::float32);
    };
    return {zeros(shapes.encRetKv), zeros(shapes.encRetScale), zeros(shapes.encConvCache),
            zeros(shapes.decRetKv), zeros(shapes.decRetScale), zeros(shapes.topBuffer)};
}

std::vector<float> LSEENDInferenceHelper::resampleIfNeeded(std::span<const float> samples,
                                                           std::int64_t sampleRate) const {
    if (sampleRate < 1) throw LSEENDError::unsupportedAudio("Invalid sample rate " + std::to_string(sampleRate) + ".");
    if (sampleRate == targetSampleRate_) return {samples.begin(), samples.end()};
    return AudioConverter(static_cast<double>(targetSampleRate_)).resample(samples, static_cast<double>(sampleRate));
}

LSEENDInferenceResult LSEENDInferenceHelper::infer(std::span<const float> samples, std::int64_t sampleRate) {
    const std::vector<float> audio = resampleIfNeeded(samples, sampleRate);
    LSEENDStreamingSession session = createSession(targetSampleRate_);
    if (!audio.empty()) (void)session.pushAudio(audio);
    (void)session.finalize();
    return session.snapshot();
}

LSEENDInferenceResult LSEENDInferenceHelper::infer(const fs::path& audioFileURL) {
    const std::vector<float> audio =
        AudioConverter(static_cast<double>(targetSampleRate_)).resampleAudioFile(audioFileURL);
    return infer(audio, targetSampleRate_);
}

LSEENDStreamingSimulationResult LSEENDInferenceHelper::simulateStreaming(const fs::path& audioFileURL,
                                                                         double chunkSeconds) {
    const std::vector<float> audio =
        AudioConverter(static_cast<double>(targetSampleRate_)).resampleAudioFile(audioFileURL);
    const double chunkLength = std::round(static_cast<double>(targetSampleRate_) * chunkSeconds);
    // Beyond the samples any file can hold, and never cast from a value outside the integers.
    if (!std::isfinite(chunkLength) || chunkLength >= 9.0e18 || chunkLength <= -9.0e18)
        throw LSEENDError::unsupportedAudio("Invalid chunk length of " + std::to_string(chunkSeconds) + " seconds.");
    const std::size_t length =
        static_cast<std::size_t>(std::max<std::int64_t>(1, static_cast<std::int64_t>(chunkLength)));

    LSEENDStreamingSession session = createSession(targetSampleRate_);
    const auto rate = static_cast<double>(targetSampleRate_);
    std::vector<LSEENDStreamingProgress> updates;
    std::int64_t chunkIndex = 0;
    for (std::size_t start = 0; start < audio.size(); start += std::min(length, audio.size() - start)) {
        const std::size_t end = start + std::min(length, audio.size() - start);
        const auto update = session.pushAudio(std::span(audio).subspan(start, end - start));
        ++chunkIndex;
        updates.push_back({chunkIndex, roundedToMilliseconds(static_cast<double>(end) / rate),
                           update ? update->logits.rows() : 0, session.emittedFrames(), false});
    }
    if (const auto final = session.finalize()) {
        updates.push_back({chunkIndex + 1, roundedToMilliseconds(static_cast<double>(audio.size()) / rate),
                           final->logits.rows(), session.emittedFrames(), true});
    }
    return {session.snapshot(), std::move(updates)};
}

}  // namespace sonavex
