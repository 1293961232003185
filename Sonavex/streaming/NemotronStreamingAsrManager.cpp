// The model outputs are checked before they are indexed: a missing output is
// the recogniser's own error, and one with too few dimensions, or an index
// that does not fit, fails the chunk instead of reading out of bounds.
#include "Sonavex/streaming/NemotronStreamingAsrManager.h"

#include <algorithm>
#include <limits>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/ModelNames.h"

namespace sonavex {

namespace fs = std::filesystem;
using platform::MLDictionaryFeatureProvider;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

namespace Names = ModelNames::NemotronStreaming;

Repo repoFor(std::optional<NemotronChunkSize> chunkSize) {
    return chunkSize == NemotronChunkSize::ms560 ? Repo::nemotronStreaming560 : Repo::nemotronStreaming1120;
}

MLMultiArray scalarInt32(std::int64_t value) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

MLMultiArray zeroArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
    MLMultiArray array(shape, type);
    array.reset(0);
    return array;
}

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

const MLMultiArray& requireRank(const MLMultiArray& array, std::size_t rank, const std::string& what) {
    if (array.shape().size() < rank)
        throw ASRError::processingFailed(what + " has " + std::to_string(array.shape().size()) +
                                         " dimensions; at least " + std::to_string(rank) + " are needed");
    return array;
}

// A [1, width, 1] float array of column `column` along dimension 2 of `source`
// (rows along dimension 1), read through the source's strides.
MLMultiArray columnVector(const MLMultiArray& source, std::int64_t column) {
    const std::int64_t width = source.shape()[1];
    const float* base = source.data<float>();
    const std::int64_t rowStride = source.strides()[1];
    const std::int64_t offset = column * source.strides()[2];
    MLMultiArray vector({1, width, 1}, MLMultiArrayDataType::float32);
    float* out = vector.data<float>();
    for (std::int64_t i = 0; i < width; ++i) out[i] = base[offset + i * rowStride];
    return vector;
}

// Index of the largest logit, the lowest among equal maxima.
std::int64_t argmax(const MLMultiArray& logits) {
    const std::int64_t count = logits.count();
    if (count == 0) throw ASRError::processingFailed("Joint returned no logits");
    std::int64_t best = 0;
    float bestValue = -std::numeric_limits<float>::infinity();
    if (logits.isContiguous()) {
        const float* values = logits.data<float>();
        for (std::int64_t i = 0; i < count; ++i)
            if (values[i] > bestValue) bestValue = values[i], best = i;
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            const auto value = static_cast<float>(logits.value(i));
            if (value > bestValue) bestValue = value, best = i;
        }
    }
    return best;
}

}  // namespace

NemotronStreamingAsrManager::NemotronStreamingAsrManager(platform::MLModelConfiguration configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration),
      audioConverter_(AudioConverter::workingFormat, false) {}

fs::path NemotronStreamingAsrManager::modelFolder(std::optional<NemotronChunkSize> chunkSize) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repoFor(chunkSize));
}

void NemotronStreamingAsrManager::setPartialCallback(TranscriptCallback callback) {
    std::lock_guard lock(state_);
    partialCallback_ = std::move(callback);
}

void NemotronStreamingAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::string NemotronStreamingAsrManager::displayName() const {
    std::lock_guard lock(state_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs()) + "ms)";
}

NemotronStreamingConfig NemotronStreamingAsrManager::config() const {
    std::lock_guard lock(state_);
    return config_;
}

std::int64_t NemotronStreamingAsrManager::processedChunks() const {
    std::lock_guard lock(state_);
    return processedChunks_;
}

std::size_t NemotronStreamingAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(state_);
    return audioBuffer_.size();
}

std::string NemotronStreamingAsrManager::transcript() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string NemotronStreamingAsrManager::getPartialTranscript() const {
    std::lock_guard lock(state_);
    return transcript();
}

bool NemotronStreamingAsrManager::modelsLoaded() const noexcept {
    return preprocessor_ && encoder_ && decoder_ && joint_;
}

void NemotronStreamingAsrManager::loadModels(const fs::path& modelDir) {
    const std::lock_guard operation(operation_);
    std::lock_guard lock(state_);
    logger_.info("Loading Nemotron CoreML models from " + modelDir.string() + "...");
    const fs::path metadata = modelDir / Names::metadata;
    std::error_code ignored;
    if (fs::exists(metadata, ignored)) {
        config_ = NemotronStreamingConfig(metadata);
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs()) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames()) + " mel frames");
    }
    preprocessor_ = platform::MLModel::load(modelDir / Names::preprocessorFile, mlConfiguration_);
    encoder_ = platform::MLModel::load(modelDir / Names::encoderInt8File, mlConfiguration_);
    decoder_ = platform::MLModel::load(modelDir / Names::decoderFile, mlConfiguration_);
    joint_ = platform::MLModel::load(modelDir / Names::jointFile, mlConfiguration_);
    tokenizer_.emplace(modelDir / Names::tokenizer);
    makeStreamState();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs()) + "ms chunks).");
}

void NemotronStreamingAsrManager::loadModels() {
    const Repo repo = repoFor(requestedChunkSize_);
    const fs::path folder = modelFolder(requestedChunkSize_);
    // The whole set, not only the encoder: a download that stopped half-way
    // is completed here instead of failing at every later load.
    const bool complete = std::ranges::all_of(Names::requiredModels(), [&](const std::string& name) {
        std::error_code ignored;
        return fs::exists(folder / name, ignored);
    });
    if (!complete) DownloadUtils::downloadRepo(repo, MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt);
    loadModels(folder);
}

void NemotronStreamingAsrManager::resetStates() {
    const std::lock_guard operation(operation_);
    std::lock_guard lock(state_);
    makeStreamState();
}

void NemotronStreamingAsrManager::makeStreamState() {
    if (!fitsInt32(config_.blankIdx()))
        throw ASRError::processingFailed("Blank index " + std::to_string(config_.blankIdx()) +
                                         " does not fit a 32-bit token");
    const std::vector<std::int64_t> stateShape{config_.decoderLayers(), 1, config_.decoderHidden()};
    MLMultiArray cacheChannel = zeroArray(config_.cacheChannelShape(), MLMultiArrayDataType::float32);
    MLMultiArray cacheTime = zeroArray(config_.cacheTimeShape(), MLMultiArrayDataType::float32);
    MLMultiArray hState = zeroArray(stateShape, MLMultiArrayDataType::float32);
    MLMultiArray cState = zeroArray(stateShape, MLMultiArrayDataType::float32);
    cacheChannel_ = std::move(cacheChannel);
    cacheTime_ = std::move(cacheTime);
    cacheLen_ = zeroArray({1}, MLMultiArrayDataType::int32);
    hState_ = std::move(hState);
    cState_ = std::move(cState);
    melCache_.reset();
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

void NemotronStreamingAsrManager::reset() {
    const std::lock_guard operation(operation_);
    std::lock_guard lock(state_);
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    try {
        makeStreamState();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

void NemotronStreamingAsrManager::appendAudio(const platform::AudioPCMBuffer& buffer) {
    const std::lock_guard operation(operation_);
    std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(state_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string NemotronStreamingAsrManager::process(const platform::AudioPCMBuffer& audioBuffer) {
    const std::lock_guard operation(operation_);
    if (!modelsLoaded()) throw ASRError::notInitialized();
    std::vector<float> samples = audioConverter_.resampleBuffer(audioBuffer);
    std::unique_lock lock(state_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    processBufferedChunks(lock);
    return {};
}

void NemotronStreamingAsrManager::processBufferedAudio() {
    const std::lock_guard operation(operation_);
    if (!modelsLoaded()) throw ASRError::notInitialized();
    std::unique_lock lock(state_);
    processBufferedChunks(lock);
}

std::size_t NemotronStreamingAsrManager::chunkLength() const {
    // A configuration of no samples per chunk would never drain the buffer.
    if (config_.chunkSamples() <= 0)
        throw ASRError::processingFailed("Invalid chunk length of " + std::to_string(config_.chunkMelFrames()) +
                                         " mel frames");
    return static_cast<std::size_t>(config_.chunkSamples());
}

void NemotronStreamingAsrManager::processBufferedChunks(std::unique_lock<std::mutex>& state) {
    const std::size_t length = chunkLength();
    while (audioBuffer_.size() >= length) {
        const std::vector<float> chunk(audioBuffer_.begin(),
                                       audioBuffer_.begin() + static_cast<std::ptrdiff_t>(length));
        processChunkAndNotify(state, chunk);
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(length));
    }
}

std::string NemotronStreamingAsrManager::finish() {
    const std::lock_guard operation(operation_);
    if (!tokenizer_ || !modelsLoaded()) throw ASRError::notInitialized();
    std::unique_lock lock(state_);
    // Every complete chunk first, so that audio appended without processing
    // is transcribed in full rather than cut to one chunk.
    processBufferedChunks(lock);
    if (!audioBuffer_.empty()) {
        audioBuffer_.resize(chunkLength(), 0.0f);
        processChunkAndNotify(lock, audioBuffer_);
        audioBuffer_.clear();
    }
    std::string text = transcript();
    accumulatedTokenIds_.clear();
    return text;
}

void NemotronStreamingAsrManager::processChunkAndNotify(std::unique_lock<std::mutex>& state,
                                                        std::span<const float> chunk) {
    const bool emitted = processChunk(chunk);
    if (emitted && partialCallback_ && tokenizer_) {
        const TranscriptCallback callback = partialCallback_;
        const std::string text = transcript();
        state.unlock();
        callback(text);
        state.lock();
    }
    ++processedChunks_;
}

bool NemotronStreamingAsrManager::processChunk(std::span<const float> chunk) {
    if (!modelsLoaded() || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_)
        throw ASRError::notInitialized();
    if (config_.preEncodeCache() < 0 || config_.totalMelFrames() < config_.preEncodeCache())
        throw ASRError::processingFailed("Encoder input of " + std::to_string(config_.totalMelFrames()) +
                                         " mel frames cannot hold a mel cache of " +
                                         std::to_string(config_.preEncodeCache()));
    std::int32_t token = lastToken_;
    MLMultiArray hState = *hState_;
    MLMultiArray cState = *cState_;

    const auto sampleCount = static_cast<std::int64_t>(chunk.size());
    MLMultiArray audio({1, sampleCount}, MLMultiArrayDataType::float32);
    std::copy(chunk.begin(), chunk.end(), audio.data<float>());
    const MLDictionaryFeatureProvider preprocessed = preprocessor_->prediction(
        MLDictionaryFeatureProvider{{"audio", audio}, {"audio_length", scalarInt32(sampleCount)}});
    const MLMultiArray* melOutput = preprocessed.multiArrayValue("mel");
    if (!melOutput) throw ASRError::processingFailed("Preprocessor failed to produce mel output");
    const MLMultiArray& mel = requireRank(*melOutput, 3, "Preprocessor output \"mel\"");

    const MLDictionaryFeatureProvider encoded =
        encoder_->prediction(MLDictionaryFeatureProvider{{"mel", prependMelCache(mel)},
                                                         {"mel_length", scalarInt32(config_.totalMelFrames())},
                                                         {"cache_channel", *cacheChannel_},
                                                         {"cache_time", *cacheTime_},
                                                         {"cache_len", *cacheLen_}});
    // The new caches, mel cache and tokens are kept aside until the whole
    // chunk has decoded: a failed chunk stays buffered and is decoded again,
    // and must then start from the same stream state and add its words once.
    MLMultiArray cacheChannel = *cacheChannel_;
    MLMultiArray cacheTime = *cacheTime_;
    MLMultiArray cacheLen = *cacheLen_;
    if (const auto* array = encoded.multiArrayValue("cache_channel_out")) cacheChannel = *array;
    if (const auto* array = encoded.multiArrayValue("cache_time_out")) cacheTime = *array;
    if (const auto* array = encoded.multiArrayValue("cache_len_out")) cacheLen = *array;
    const MLMultiArray* encoderOutput = encoded.multiArrayValue("encoded");
    if (!encoderOutput) throw ASRError::processingFailed("Encoder failed to produce output");
    const MLMultiArray& frames = requireRank(*encoderOutput, 3, "Encoder output \"encoded\"");
    MLMultiArray melCache = extractMelCache(mel);

    std::vector<std::int64_t> newTokens;
    const std::int64_t frameCount = frames.shape()[2];
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        const MLMultiArray frameVector = columnVector(frames, frame);
        for (int symbols = 0; symbols < maxSymbolsPerFrame;) {
            MLMultiArray tokenArray({1, 1}, MLMultiArrayDataType::int32);
            tokenArray.data<std::int32_t>()[0] = token;
            const MLDictionaryFeatureProvider predicted = decoder_->prediction(MLDictionaryFeatureProvider{
                {"token", tokenArray}, {"token_length", scalarInt32(1)}, {"h_in", hState}, {"c_in", cState}});
            const MLMultiArray* decoderOut = predicted.multiArrayValue("decoder_out");
            const MLMultiArray* hOut = predicted.multiArrayValue("h_out");
            const MLMultiArray* cOut = predicted.multiArrayValue("c_out");
            if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
            requireRank(*decoderOut, 3, "Decoder output \"decoder_out\"");
            if (decoderOut->shape().back() < 1)
                throw ASRError::processingFailed("Decoder output \"decoder_out\" is empty along its last dimension");
            // Position i of dimension 1 at position 0 of every other dimension.
            const std::int64_t width = decoderOut->shape()[1];
            MLMultiArray decoderStep({1, width, 1}, MLMultiArrayDataType::float32);
            const float* base = decoderOut->data<float>();
            for (std::int64_t i = 0; i < width; ++i) decoderStep.data<float>()[i] = base[i * decoderOut->strides()[1]];

            const MLDictionaryFeatureProvider joined =
                joint_->prediction(MLDictionaryFeatureProvider{{"encoder", frameVector}, {"decoder", decoderStep}});
            const MLMultiArray* logits = joined.multiArrayValue("logits");
            if (!logits) throw ASRError::processingFailed("Joint failed");
            const std::int64_t best = argmax(*logits);
            if (best == config_.blankIdx()) break;
            if (!fitsInt32(best))
                throw ASRError::processingFailed("Token " + std::to_string(best) + " does not fit a 32-bit token");
            newTokens.push_back(best);
            token = static_cast<std::int32_t>(best);
            hState = *hOut;
            cState = *cOut;
            ++symbols;
        }
    }
    cacheChannel_ = std::move(cacheChannel);
    cacheTime_ = std::move(cacheTime);
    cacheLen_ = std::move(cacheLen);
    melCache_ = std::move(melCache);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), newTokens.begin(), newTokens.end());
    lastToken_ = token;
    hState_ = std::move(hState);
    cState_ = std::move(cState);
    return !newTokens.empty();
}

MLMultiArray NemotronStreamingAsrManager::prependMelCache(const MLMultiArray& mel) const {
    const std::int64_t bands = config_.melFeatures();
    const std::int64_t total = config_.totalMelFrames();
    const std::int64_t cacheFrames = config_.preEncodeCache();
    MLMultiArray input = zeroArray({1, bands, total}, MLMultiArrayDataType::float32);
    float* out = input.data<float>();
    const std::int64_t outBand = input.strides()[1];
    const std::int64_t outFrame = input.strides()[2];
    // Bounded by the source's own shape too, so that a mel output narrower
    // than the configuration is padded with zeros rather than overread.
    if (melCache_) {
        const std::int64_t rows = std::min(bands, melCache_->shape()[1]);
        const std::int64_t columns = std::min(melCache_->shape()[2], total);
        const float* cache = melCache_->data<float>();
        for (std::int64_t b = 0; b < rows; ++b)
            for (std::int64_t j = 0; j < columns; ++j)
                out[b * outBand + j * outFrame] = cache[b * melCache_->strides()[1] + j * melCache_->strides()[2]];
    }
    const std::int64_t rows = std::min(bands, mel.shape()[1]);
    const std::int64_t columns = std::min(total - cacheFrames, mel.shape()[2]);
    const float* chunk = mel.data<float>();
    for (std::int64_t b = 0; b < rows; ++b)
        for (std::int64_t j = 0; j < columns; ++j)
            out[b * outBand + (cacheFrames + j) * outFrame] = chunk[b * mel.strides()[1] + j * mel.strides()[2]];
    return input;
}

MLMultiArray NemotronStreamingAsrManager::extractMelCache(const MLMultiArray& mel) const {
    const std::int64_t bands = mel.shape()[1];
    const std::int64_t frames = mel.shape()[2];
    const std::int64_t kept = std::min(config_.preEncodeCache(), frames);
    MLMultiArray cache({1, bands, kept}, MLMultiArrayDataType::float32);
    float* out = cache.data<float>();
    const float* source = mel.data<float>();
    for (std::int64_t b = 0; b < bands; ++b)
        for (std::int64_t j = 0; j < kept; ++j)
            out[b * kept + j] = source[b * mel.strides()[1] + (frames - kept + j) * mel.strides()[2]];
    return cache;
}

}  // namespace sonavex
