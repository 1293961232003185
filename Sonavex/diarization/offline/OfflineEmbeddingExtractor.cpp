#include "Sonavex/diarization/offline/OfflineEmbeddingExtractor.h"

#include <algorithm>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"

namespace sonavex {

namespace {

// Frames of the embedding model's weights input when its description does
// not say.
constexpr std::int64_t fallbackWeightFrames = 589;
constexpr std::int64_t largestModelBatch = 32;

std::string joinedShape(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += "\u00d7";
        text += std::to_string(shape[i]);
    }
    return text;
}

std::int64_t fallbackEntry(const std::vector<std::int64_t>& fallback, std::size_t index) {
    if (index < fallback.size()) return fallback[index];
    return fallback.empty() ? 1 : fallback.back();
}

std::vector<std::int64_t> atLeastOne(std::vector<std::int64_t> shape) {
    for (std::int64_t& size : shape) size = std::max<std::int64_t>(size, 1);
    return shape;
}

// A fallback shape of `dimensions` entries, all 1 but the last.
std::vector<std::int64_t> fallbackShape(std::int64_t dimensions, std::int64_t last) {
    std::vector<std::int64_t> shape(static_cast<std::size_t>(dimensions), 1);
    shape.back() = last;
    return shape;
}

const platform::MLFeatureDescription* findFeature(
    const std::map<std::string, platform::MLFeatureDescription, std::less<>>& features, const std::string& name) {
    const auto found = features.find(name);
    return found == features.end() ? nullptr : &found->second;
}

bool isMultiArray(const platform::MLFeatureDescription* feature) {
    return feature != nullptr && feature->type == platform::MLFeatureType::multiArray;
}

// Every element in row-major order as single floats, through the strides and
// whatever element type the model gave.
std::vector<float> floatElements(const platform::MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (array.dataType() == platform::MLMultiArrayDataType::float32 && array.isContiguous()) {
        const float* source = array.data<float>();
        std::copy(source, source + array.count(), values.begin());
        return values;
    }
    for (std::int64_t i = 0; i < array.count(); ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(platform::MLModel fbankModel, platform::MLModel embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    const platform::MLModelDescription& fbankDescription = fbankModel_.modelDescription();
    const platform::MLModelDescription& embeddingDescription = embeddingModel_.modelDescription();

    const platform::MLFeatureDescription* audio =
        findFeature(fbankDescription.inputDescriptionsByName, fbankInputName_);
    if (!isMultiArray(audio)) refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const std::int64_t windowSamples = config_.samplesPerWindow();
    audioSampleCount_ = std::max<std::int64_t>(
        1, std::min(resolveElementCount(&audio->multiArrayConstraint, windowSamples), windowSamples));
    fbankInputShape_ = sanitizedShape(
        audio->multiArrayConstraint,
        fallbackShape(std::max<std::int64_t>(dimensionHint(audio->multiArrayConstraint), 3), audioSampleCount_));

    if (!isMultiArray(findFeature(fbankDescription.outputDescriptionsByName, fbankOutputName_)))
        refuse("FBANK model missing `fbank_features` multiarray output");
    if (!isMultiArray(findFeature(embeddingDescription.inputDescriptionsByName, fbankFeatureName_)))
        refuse("Embedding model missing `fbank_features` multiarray input");

    const platform::MLFeatureDescription* weights =
        findFeature(embeddingDescription.inputDescriptionsByName, weightInputName_);
    if (!isMultiArray(weights)) refuse("Embedding model missing `weights` multiarray input");
    weightFrameCount_ =
        std::max<std::int64_t>(1, resolveElementCount(&weights->multiArrayConstraint, fallbackWeightFrames));
    weightInputShape_ = sanitizedShape(
        weights->multiArrayConstraint,
        fallbackShape(std::max<std::int64_t>(dimensionHint(weights->multiArrayConstraint), 2), weightFrameCount_));

    modelBatchLimit_ = std::clamp<std::int64_t>(config_.embedding.batchSize, 1, largestModelBatch);

    if (findFeature(embeddingDescription.outputDescriptionsByName, embeddingOutputName_) == nullptr)
        refuse("Embedding model missing `embedding` multiarray output");

    logger_.debug("Offline embedding configured with FBANK input " + fbankInputName_ + "[" +
                  joinedShape(fbankInputShape_) + "] \u2192 " + fbankOutputName_ + "; embedding consumes " +
                  fbankFeatureName_ + " + " + weightInputName_ + "[" + joinedShape(weightInputShape_) +
                  "] (frames=" + std::to_string(weightFrameCount_) + "), maxBatch=" + std::to_string(modelBatchLimit_) +
                  ", output=" + embeddingOutputName_);
}

void OfflineEmbeddingExtractor::refuse(const std::string& message) const {
    logger_.error(message);
    throw OfflineDiarizationError::processingFailed(message);
}

const AppLogger& OfflineEmbeddingExtractor::profilingLogger() {
    static const AppLogger logger("OfflineEmbedding");
    return logger;
}

std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const platform::MLMultiArrayConstraint* constraint,
                                                            std::int64_t fallback) {
    if (constraint == nullptr || constraint->shape.empty()) return fallback;
    const std::vector<std::int64_t>& shape = constraint->shape;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
    return fallback;
}

std::int64_t OfflineEmbeddingExtractor::dimensionHint(const platform::MLMultiArrayConstraint& constraint) {
    const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<std::int64_t>(enumerated.front().size());
    if (!constraint.shape.empty()) return static_cast<std::int64_t>(constraint.shape.size());
    return static_cast<std::int64_t>(constraint.shapeConstraint.sizeRangeForDimension.size());
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(std::span<const std::int64_t> declared,
                                                                    const std::vector<std::int64_t>& fallback) {
    if (declared.empty()) return atLeastOne(fallback);
    std::vector<std::int64_t> shape(declared.begin(), declared.end());
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] < 1) shape[i] = std::max<std::int64_t>(fallbackEntry(fallback, i), 1);
    return shape;
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const platform::MLMultiArrayConstraint& constraint,
                                                                    const std::vector<std::int64_t>& fallback) {
    const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
    if (!constraint.shape.empty()) return sanitizedShape(constraint.shape, fallback);
    const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
    if (!ranges.empty()) {
        std::vector<std::int64_t> shape(ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i)
            shape[i] = ranges[i].lowerBound >= 1 ? ranges[i].lowerBound : fallbackEntry(fallback, i);
        return atLeastOne(std::move(shape));
    }
    return atLeastOne(fallback);
}

std::vector<platform::MLMultiArray> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<platform::MLMultiArray>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<platform::MLDictionaryFeatureProvider> providers;
    providers.reserve(audioArrays.size());
    for (const platform::MLMultiArray& audio : audioArrays) {
        platform::MLDictionaryFeatureProvider::Dictionary features;
        features.insert_or_assign(fbankInputName_, platform::MLFeatureValue(audio));
        providers.push_back(ZeroCopyDiarizerFeatureProvider(std::move(features)));
    }
    return fbankFeatures(fbankModel_.predictions(providers), audioArrays.size(), fbankOutputName_);
}

std::vector<platform::MLMultiArray> OfflineEmbeddingExtractor::fbankFeatures(
    std::span<const platform::MLDictionaryFeatureProvider> results, std::size_t inputCount,
    const std::string& outputName) {
    if (results.size() != inputCount)
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                        " outputs for " + std::to_string(inputCount) + " inputs");
    std::vector<platform::MLMultiArray> features;
    features.reserve(results.size());
    for (std::size_t index = 0; index < results.size(); ++index) {
        const platform::MLMultiArray* output = results[index].multiArrayValue(outputName);
        if (output == nullptr)
            throw OfflineDiarizationError::processingFailed("FBANK model missing " + outputName +
                                                            " output at batch index " + std::to_string(index));
        features.push_back(*output);
    }
    return features;
}

platform::MLMultiArray OfflineEmbeddingExtractor::runFbankModel(const platform::MLMultiArray& audioArray) const {
    std::vector<platform::MLMultiArray> features = runFbankBatch({audioArray});
    if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return std::move(features.front());
}

platform::MLMultiArray OfflineEmbeddingExtractor::prepareWeightsInput(std::span<const float> weights) const {
    const platform::MLMultiArray array =
        memoryOptimizer_->createAlignedArray(weightInputShape_, platform::MLMultiArrayDataType::float32);
    array.fillZero();
    const auto count = std::min({static_cast<std::int64_t>(weights.size()), weightFrameCount_, array.count()});
    memoryOptimizer_->optimizedCopy(weights.first(static_cast<std::size_t>(count)), array, 0, true);
    return array;
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const platform::MLMultiArray& fbankFeatures,
                                                                const platform::MLMultiArray& weightsArray) const {
    platform::MLDictionaryFeatureProvider::Dictionary features;
    features.insert_or_assign(fbankFeatureName_, platform::MLFeatureValue(fbankFeatures));
    features.insert_or_assign(weightInputName_, platform::MLFeatureValue(weightsArray));
    const platform::MLDictionaryFeatureProvider output =
        embeddingModel_.prediction(ZeroCopyDiarizerFeatureProvider(std::move(features)));
    return embeddingValues(output, embeddingOutputName_);
}

std::vector<float> OfflineEmbeddingExtractor::embeddingValues(const platform::MLFeatureProvider& output,
                                                              const std::string& outputName) {
    const platform::MLMultiArray* embedding = output.multiArrayValue(outputName);
    if (embedding == nullptr)
        throw OfflineDiarizationError::processingFailed("Embedding model missing " + outputName + " output");
    return floatElements(*embedding);
}

void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    const platform::MLMultiArray audio =
        memoryOptimizer_->createAlignedArray(fbankInputShape_, platform::MLMultiArrayDataType::float32);
    audio.fillZero();
    const platform::MLMultiArray features = runFbankModel(audio);
    const std::vector<float> zeros(static_cast<std::size_t>(weightFrameCount_), 0.0f);
    const platform::MLMultiArray weights = prepareWeightsInput(zeros);
    (void)runEmbeddingModel(features, weights);
}

}  // namespace sonavex
