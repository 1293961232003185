// The batch recogniser's state: model binding, per-source decoder states,
// priming, reset and clean-up, and the cached CTC output.
#include "Sonavex/asr/AsrManager.h"

#include <stdexcept>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/shared/MLArrayCache.h"

namespace sonavex {
namespace {

TdtDecoderState makeDecoderState(int layers) {
    try {
        return TdtDecoderState(layers);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

}  // namespace

AsrManager::AsrManager(ASRConfig config)
    : config_(std::move(config)),
      microphoneDecoderState_(makeDecoderState(2)),
      systemDecoderState_(makeDecoderState(2)) {
    using platform::MLMultiArrayDataType;
    // The shapes of every single-window inference, so the first one allocates nothing.
    sharedMLArrayCache().prewarm({{{1, 240000}, MLMultiArrayDataType::float32},
                                  {{1}, MLMultiArrayDataType::int32},
                                  {{2, 1, 640}, MLMultiArrayDataType::float32}});
    (void)progressEmitter_.ensureSession();
}

AsrManager::Bound AsrManager::bound() const {
    std::lock_guard lock(mutex_);
    return {asrModels_, vocabulary_};
}

void AsrManager::initialize(const AsrModels& models) {
    logger_.info("Initializing AsrManager with provided models");
    {
        std::lock_guard lock(mutex_);
        asrModels_ = std::make_shared<const AsrModels>(models);
        vocabulary_ = std::make_shared<const AsrModels::Vocabulary>(models.vocabulary);
        replaceDecoderStatesLocked(decoderLayersLocked());
    }
    logger_.info("AsrManager initialized successfully with provided models");
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isAvailableLocked();
}

bool AsrManager::isAvailableLocked() const {
    if (!asrModels_) return false;
    return asrModels_->version == AsrModelVersion::tdtCtc110m || asrModels_->encoder.has_value();
}

int AsrManager::decoderLayers() const {
    std::lock_guard lock(mutex_);
    return decoderLayersLocked();
}

int AsrManager::decoderLayersLocked() const {
    return asrModels_ && asrModels_->version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version;
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() {
    return progressEmitter_.ensureSession();
}

TdtDecoderState& AsrManager::stateLocked(AudioSource source) {
    return source == AudioSource::microphone ? microphoneDecoderState_ : systemDecoderState_;
}

TdtDecoderState AsrManager::decoderState(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const TdtDecoderState& stored = source == AudioSource::microphone ? microphoneDecoderState_ : systemDecoderState_;
    // Arrays of its own, so that work on the copy never races with the stored state.
    TdtDecoderState copy = makeDecoderState(stored.layers());
    copy.hiddenState.copyFrom(stored.hiddenState);
    copy.cellState.copyFrom(stored.cellState);
    copy.lastToken = stored.lastToken;
    copy.predictorOutput = stored.predictorOutput;
    copy.timeJump = stored.timeJump;
    return copy;
}

void AsrManager::replaceDecoderStatesLocked(int layers) {
    microphoneDecoderState_ = makeDecoderState(layers);
    systemDecoderState_ = makeDecoderState(layers);
}

void AsrManager::clearCtcCacheLocked() {
    cachedCtcLogits_.reset();
    cachedCtcFrameDuration_.reset();
    cachedCtcValidFrames_.reset();
}

void AsrManager::initializeDecoderState(AudioSource source) {
    const Bound current = bound();
    if (!current.models) throw ASRError::notInitialized();
    int layers = 2;
    {
        std::lock_guard lock(mutex_);
        layers = stateLocked(source).layers();
    }
    TdtDecoderState state = makeDecoderState(layers);
    const platform::MLMultiArray targets({1, 1}, platform::MLMultiArrayDataType::int32);
    platform::MLMultiArray targetLength({1}, platform::MLMultiArrayDataType::int32);
    targetLength.data<std::int32_t>()[0] = 1;
    const platform::MLDictionaryFeatureProvider input{
        {"targets", targets}, {"target_length", targetLength}, {"h_in", state.hiddenState}, {"c_in", state.cellState}};
    state.update(current.models->decoder.prediction(input, predictionOptions_));
    std::lock_guard lock(mutex_);
    stateLocked(source) = std::move(state);
}

void AsrManager::resetDecoderState() {
    initializeDecoderState(AudioSource::microphone);
    initializeDecoderState(AudioSource::system);
}

void AsrManager::resetDecoderState(AudioSource source) {
    initializeDecoderState(source);
}

void AsrManager::primeBothDecoderStates() {
    resetDecoderState();
}

void AsrManager::resetState() {
    {
        std::lock_guard lock(mutex_);
        replaceDecoderStatesLocked(decoderLayersLocked());
        clearCtcCacheLocked();
    }
    sharedMLArrayCache().clear();
}

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        const int layers = decoderLayersLocked();
        asrModels_.reset();
        replaceDecoderStatesLocked(layers);
        clearCtcCacheLocked();
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

bool AsrManager::hasCachedCtcLogits() const {
    std::lock_guard lock(mutex_);
    return cachedCtcLogits_.has_value();
}

std::optional<std::pair<std::vector<std::vector<float>>, double>> AsrManager::getCachedCtcRawLogits() const {
    std::lock_guard lock(mutex_);
    if (!cachedCtcLogits_ || !cachedCtcFrameDuration_ || cachedCtcLogits_->shape().size() != 3) return std::nullopt;
    const platform::MLMultiArray& logits = *cachedCtcLogits_;
    const std::int64_t frames = logits.shape()[1];
    const std::int64_t width = logits.shape()[2];
    const std::int64_t rows = std::min<std::int64_t>(cachedCtcValidFrames_.value_or(frames), frames);
    std::vector<std::vector<float>> values;
    values.reserve(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
    for (std::int64_t i = 0; i < rows; ++i) {
        std::vector<float>& row = values.emplace_back(static_cast<std::size_t>(width));
        for (std::int64_t j = 0; j < width; ++j)
            row[static_cast<std::size_t>(j)] = static_cast<float>(logits.value({0, i, j}));
    }
    return std::make_pair(std::move(values), *cachedCtcFrameDuration_);
}

}  // namespace sonavex
