// Two locks: a turn, handed out in arrival order, makes the stream-changing
// operations run one at a time (so a chunk waiting for the encoder is never
// taken a second time), and the state lock guards the fields that the
// read-only accessors and the callbacks may look at while a turn runs.
#include "Sonavex/streaming/StreamingEouAsrManager.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/shared/Repo.h"

namespace sonavex {

namespace fs = std::filesystem;
using platform::MLDictionaryFeatureProvider;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

constexpr std::int64_t sampleRate = 16000;
constexpr std::int64_t melBands = 128;
constexpr std::string_view modelsFolderName = "parakeet-eou-streaming";

Repo repoOf(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return Repo::parakeetEou320;
        case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    return Repo::parakeetEou320;
}

}  // namespace

// Holds the recogniser's turn for one operation: waits until every call that
// arrived before has finished.
class StreamingEouAsrManager::Turn {
public:
    explicit Turn(StreamingEouAsrManager& owner) : owner_(owner) {
        std::unique_lock lock(owner_.turnMutex_);
        const std::uint64_t ticket = owner_.nextTicket_++;
        owner_.turnChanged_.wait(lock, [&] { return owner_.servingTicket_ == ticket; });
    }
    ~Turn() {
        {
            std::lock_guard lock(owner_.turnMutex_);
            ++owner_.servingTicket_;
        }
        owner_.turnChanged_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    StreamingEouAsrManager& owner_;
};

StreamingEouAsrManager::StreamingEouAsrManager(platform::MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : chunkSize_(chunkSize),
      debugFeatures_(debugFeatures),
      audioConverter_(AudioConverter::workingFormat),
      melProcessor_(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, LogFloorMode::additive, false),
      eouDebounceMs_(eouDebounceMs),
      configuration_(configuration) {
    log(AppLogger::Level::info, "Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                                    "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

fs::path StreamingEouAsrManager::defaultBaseFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / std::string(modelsFolderName);
}

void StreamingEouAsrManager::log(AppLogger::Level level, const std::string& message) const {
    switch (level) {
        case AppLogger::Level::debug: logger_.debug(message); break;
        case AppLogger::Level::info: logger_.info(message); break;
        case AppLogger::Level::notice: logger_.notice(message); break;
        case AppLogger::Level::warning: logger_.warning(message); break;
        case AppLogger::Level::error: logger_.error(message); break;
        case AppLogger::Level::fault: logger_.fault(message); break;
    }
    if (logObserver_) logObserver_(level, message);
}

void StreamingEouAsrManager::setEouCallback(Callback callback) {
    std::lock_guard lock(state_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(state_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

void StreamingEouAsrManager::setLogObserver(LogObserver observer) {
    const Turn turn(*this);
    std::lock_guard lock(state_);
    logObserver_ = std::move(observer);
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

platform::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(state_);
    return configuration_;
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(state_);
    return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(state_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
    std::lock_guard lock(state_);
    eouDebounceMs_ = milliseconds;
}

std::int64_t StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(state_);
    return processedChunks_;
}

std::size_t StreamingEouAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(state_);
    return audioBuffer_.size();
}

std::size_t StreamingEouAsrManager::queuedOperations() const {
    std::lock_guard lock(turnMutex_);
    const std::uint64_t waiting = nextTicket_ - servingTicket_;
    return waiting == 0 ? 0 : static_cast<std::size_t>(waiting - 1);
}

std::string StreamingEouAsrManager::transcript() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(state_);
    return transcript();
}

void StreamingEouAsrManager::loadModels(const fs::path& modelDir) {
    const Turn turn(*this);
    std::lock_guard lock(state_);
    log(AppLogger::Level::info, "Loading CoreML models from " + modelDir.string() + "...");
    streamingEncoder_ = platform::MLModel::load(modelDir / ModelNames::ParakeetEOU::encoderFile, configuration_);
    decoder_ = platform::MLModel::load(modelDir / ModelNames::ParakeetEOU::decoderFile, configuration_);
    joint_ = platform::MLModel::load(modelDir / ModelNames::ParakeetEOU::jointFile, configuration_);
    auto tokenizer = std::make_unique<Tokenizer>(modelDir / ModelNames::ParakeetEOU::vocab);
    auto rnntDecoder = std::make_unique<RnntDecoder>(*decoder_, *joint_);
    tokenizer_ = std::move(tokenizer);
    rnntDecoder_ = std::move(rnntDecoder);
    resetStates();
    audioBuffer_.clear();
    log(AppLogger::Level::info, "Models loaded successfully.");
}

void StreamingEouAsrManager::loadModelsFromHuggingFace(
    const std::optional<fs::path>& baseFolder, const std::optional<platform::MLModelConfiguration>& configuration,
    const DownloadUtils::ProgressHandler& progressHandler) {
    if (configuration) {
        std::lock_guard lock(state_);
        configuration_ = *configuration;
    }
    const fs::path base = baseFolder.value_or(defaultBaseFolder());
    const Repo repo = repoOf(chunkSize_);
    const fs::path modelFolder = base / folderName(repo);
    bool complete = true;
    for (const auto& name : ModelNames::ParakeetEOU::requiredModels()) {
        std::error_code ignored;
        if (!fs::exists(modelFolder / name, ignored)) complete = false;
    }
    if (complete) {
        std::lock_guard lock(state_);
        log(AppLogger::Level::info, "Using cached Parakeet EOU models at " + modelFolder.string());
    } else {
        {
            std::lock_guard lock(state_);
            log(AppLogger::Level::info, "Downloading Parakeet EOU models to " + base.string() + "...");
        }
        // Outside the turn: a download takes long and touches no stream state.
        DownloadUtils::downloadRepo(repo, base, std::nullopt, progressHandler);
    }
    loadModels(modelFolder);
}

void StreamingEouAsrManager::loadModels() {
    loadModelsFromHuggingFace();
}

void StreamingEouAsrManager::resetStates() {
    const std::int64_t preCacheLength = preCacheSize(chunkSize_);
    preCache_ = MLMultiArray({1, melBands, preCacheLength}, MLMultiArrayDataType::float32);
    preCache_->reset(0);
    cacheLastChannel_ = MLMultiArray({17, 1, 70, 512}, MLMultiArrayDataType::float32);
    cacheLastChannel_->reset(0);
    cacheLastTime_ = MLMultiArray({17, 1, 512, 8}, MLMultiArrayDataType::float32);
    cacheLastTime_->reset(0);
    cacheLastChannelLen_ = MLMultiArray({1}, MLMultiArrayDataType::int32);
    cacheLastChannelLen_->reset(0);
}

void StreamingEouAsrManager::appendAudio(const platform::AudioPCMBuffer& buffer) {
    const Turn turn(*this);
    std::vector<float> samples = audioConverter_.convert(buffer);
    std::lock_guard lock(state_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingEouAsrManager::process(const platform::AudioPCMBuffer& audioBuffer) {
    const Turn turn(*this);
    std::vector<float> samples = audioConverter_.convert(audioBuffer);
    std::unique_lock lock(state_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    decodeBufferedChunks(lock);
    return {};
}

void StreamingEouAsrManager::processBufferedAudio() {
    const Turn turn(*this);
    std::unique_lock lock(state_);
    decodeBufferedChunks(lock);
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return;
    const double samples = std::trunc(seconds * static_cast<double>(sampleRate));
    // More silence than memory can hold is refused rather than wrapped.
    if (samples > static_cast<double>(audioBuffer_.max_size()))
        throw ASRError::processingFailed("Cannot inject " + std::to_string(seconds) + " s of silence");
    const Turn turn(*this);
    std::lock_guard lock(state_);
    audioBuffer_.insert(audioBuffer_.end(), static_cast<std::size_t>(samples), 0.0f);
}

void StreamingEouAsrManager::decodeBufferedChunks(std::unique_lock<std::mutex>& lock) {
    const auto chunkLength = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
    while (audioBuffer_.size() >= chunkLength) {
        const std::vector<float> chunk(audioBuffer_.begin(),
                                       audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunkLength));
        decodeChunkAndNotify(lock, chunk);
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(shift, audioBuffer_.size())));
    }
}

void StreamingEouAsrManager::decodeChunkAndNotify(std::unique_lock<std::mutex>& lock, const std::vector<float>& chunk) {
    const std::vector<Notification> notifications = processChunkAndDecode(chunk);
    if (notifications.empty()) return;
    lock.unlock();
    for (const auto& notification : notifications) notification.callback(notification.text);
    lock.lock();
}

std::string StreamingEouAsrManager::finish() {
    const Turn turn(*this);
    const std::vector<float> tail = audioConverter_.finish();
    std::unique_lock lock(state_);
    audioBuffer_.insert(audioBuffer_.end(), tail.begin(), tail.end());
    // Every complete chunk first, so that audio appended without processing
    // is decoded in full rather than cut to one chunk.
    decodeBufferedChunks(lock);
    if (!audioBuffer_.empty()) {
        const auto chunkLength = static_cast<std::size_t>(chunkSamples(chunkSize_));
        audioBuffer_.resize(chunkLength, 0.0f);
        decodeChunkAndNotify(lock, audioBuffer_);
        audioBuffer_.clear();
    }
    if (!tokenizer_) return {};
    std::string text = transcript();
    accumulatedTokenIds_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    const Turn turn(*this);
    std::lock_guard lock(state_);
    audioBuffer_.clear();
    audioConverter_.reset();
    debugFeatureBuffer_.clear();
    accumulatedTokenIds_.clear();
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    totalSamplesProcessed_ = 0;
    try {
        resetStates();
    } catch (...) {
        // A cache that cannot be made is reported by the next load or chunk.
    }
    if (rnntDecoder_) rnntDecoder_->resetState();
    processedChunks_ = 0;
}

std::vector<StreamingEouAsrManager::Notification> StreamingEouAsrManager::processChunkAndDecode(
    const std::vector<float>& chunk) {
    if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
        !rnntDecoder_)
        throw ASRError::notInitialized();

    const AudioMelSpectrogram::FlatResult mel = melProcessor_.computeFlat(chunk, 0.0f);
    const std::int64_t frames = mel.numFrames;
    MLMultiArray audioSignal({1, melBands, frames}, MLMultiArrayDataType::float32);
    std::copy(mel.mel.begin(), mel.mel.end(), audioSignal.data<float>());
    MLMultiArray audioLength({1}, MLMultiArrayDataType::int32);
    audioLength.data<std::int32_t>()[0] = mel.melLength;
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());

    const MLDictionaryFeatureProvider inputs{{"audio_signal", audioSignal},
                                             {"audio_length", audioLength},
                                             {"pre_cache", *preCache_},
                                             {"cache_last_channel", *cacheLastChannel_},
                                             {"cache_last_time", *cacheLastTime_},
                                             {"cache_last_channel_len", *cacheLastChannelLen_}};
    const MLDictionaryFeatureProvider outputs = streamingEncoder_->prediction(inputs);

    if (const auto* array = outputs.multiArrayValue("new_pre_cache")) preCache_ = *array;
    if (const auto* array = outputs.multiArrayValue("new_cache_last_channel")) cacheLastChannel_ = *array;
    if (const auto* array = outputs.multiArrayValue("new_cache_last_time")) cacheLastTime_ = *array;
    if (const auto* array = outputs.multiArrayValue("new_cache_last_channel_len")) cacheLastChannelLen_ = *array;

    const MLMultiArray* encoded = outputs.multiArrayValue("encoded_output");
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");

    const DecodeResult result = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));

    std::vector<Notification> notifications;
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
    if (partialCallback_ && tokenizer_ && !result.tokenIds.empty())
        notifications.push_back({partialCallback_, transcript()});

    totalSamplesProcessed_ += shiftSamples(chunkSize_);

    if (!result.eouDetected || !result.tokenIds.empty()) {
        eouFirstDetectedAt_.reset();
    } else if (!eouFirstDetectedAt_) {
        eouFirstDetectedAt_ = totalSamplesProcessed_;
        log(AppLogger::Level::debug,
            "EOU candidate at chunk " + std::to_string(processedChunks_) + ", starting debounce timer");
    }
    if (eouFirstDetectedAt_) {
        const std::int64_t elapsedMs = (totalSamplesProcessed_ - *eouFirstDetectedAt_) * 1000 / sampleRate;
        if (elapsedMs >= eouDebounceMs_ && !eouDetected_) {
            eouDetected_ = true;
            log(AppLogger::Level::info, "EOU confirmed at chunk " + std::to_string(processedChunks_) + " after " +
                                            std::to_string(elapsedMs) + "ms silence");
            if (eouCallback_ && tokenizer_) notifications.push_back({eouCallback_, transcript()});
        }
    }
    ++processedChunks_;
    return notifications;
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) {
    const Turn turn(*this);
    std::lock_guard lock(state_);
    const nlohmann::json json{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
    const std::string text = json.dump(2);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text) || !out.flush())
        throw fs::filesystem_error("cannot write file", file, std::make_error_code(std::errc::io_error));
    log(AppLogger::Level::info,
        "Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

}  // namespace sonavex
