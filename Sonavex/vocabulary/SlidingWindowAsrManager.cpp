#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "Sonavex/vocabulary/SlidingWindowAsrError.h"
#include "platform/foundation/CancellationError.h"

namespace sonavex {

namespace {

constexpr std::int64_t samplesPerFrame = 1280;

// The shortest text that reads back as the same value, with ".0" on whole
// numbers ("15.0", "0.85", "1e-05").
template <typename Number>
std::string shortestForm(Number value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string result(text, error == std::errc() ? end : text);
    if (result.find_first_of(".eEn") == std::string::npos) result += ".0";
    return result;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string joinedNonEmpty(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

AsrModels downloadAndLoadV3() {
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
    return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
}

}  // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config,
                                                 SlidingWindowBatchRecognizerFactory recognizerFactory)
    : config_((config.validate(), config)),
      recognizerFactory_(std::move(recognizerFactory)),
      chunkSamples_(config_.chunkSamples()),
      leftContextSamples_(config_.leftContextSamples()),
      rightContextSamples_(config_.rightContextSamples()) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + shortestForm(config_.chunkSeconds) +
                 "s left=" + shortestForm(config_.leftContextSeconds) +
                 "s right=" + shortestForm(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    cancel();
    if (worker_.joinable()) worker_.join();
}

void SlidingWindowAsrManager::start(AudioSource source) {
    logger_.info("Starting sliding-window ASR engine for source: " + std::string(toString(source)) + "...");
    start(downloadAndLoadV3(), source);
}

void SlidingWindowAsrManager::start(const AsrModels& models, AudioSource source) {
    std::lock_guard starting(startMutex_);
    logger_.info("Starting sliding-window ASR engine with pre-loaded models for source: " +
                 std::string(toString(source)) + "...");
    {
        std::lock_guard lock(mutex_);
        // Two tasks must never drain the one input queue.
        if (taskRunning_) throw SlidingWindowAsrError::invalidConfiguration("recognition is already running");
        audioSource_ = source;
    }
    std::shared_ptr<SlidingWindowBatchRecognizer> recognizer = recognizerFactory_(config_.asrConfig());
    {
        std::lock_guard lock(mutex_);
        recognizer_ = recognizer;
    }
    recognizer->initialize(models);
    recognizer->initializeDecoderState(source);
    {
        std::lock_guard window(windowMutex_);
        accumulatedTokens_.clear();
    }
    if (worker_.joinable()) worker_.join();  // an earlier task that has ended
    {
        std::lock_guard lock(mutex_);
        taskRunning_ = true;
        worker_ = std::jthread([this](std::stop_token stop) { runRecognition(std::move(stop)); });
        taskStop_ = worker_.get_stop_source();
    }
    logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(const platform::AudioPCMBuffer& buffer) {
    {
        std::lock_guard lock(inputMutex_);
        if (inputClosed_) return;
        inputQueue_.push_back(buffer);
    }
    inputReady_.notify_all();
}

std::shared_ptr<SlidingWindowUpdateStream> SlidingWindowAsrManager::transcriptionUpdates() {
    auto stream = std::make_shared<SlidingWindowUpdateStream>();
    std::lock_guard lock(mutex_);
    updateStream_ = stream;
    return stream;
}

void SlidingWindowAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary,
                                                          const CtcModels& ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config) {
    // Everything that can fail is built before any field changes, so a failed
    // call leaves the earlier vocabulary, spotter and rescorer together.
    CtcKeywordSpotter spotter(ctcModels, static_cast<int>(ctcModels.vocabulary.size()));
    const int termCount = static_cast<int>(vocabulary.terms.size());
    const VocabSizeConfig sizeConfig = ContextBiasingConstants::rescorerConfig(termCount);
    VocabularyRescorer rescorer =
        VocabularyRescorer::create(spotter, vocabulary, config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                   CtcModels::defaultCacheDirectory(ctcModels.variant));
    {
        std::lock_guard window(windowMutex_);
        customVocabulary_ = std::move(vocabulary);
        ctcSpotter_.emplace(std::move(spotter));
        vocabSizeConfig_ = sizeConfig;
        vocabularyRescorer_.emplace(std::move(rescorer));
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms (isLargeVocab: " +
                 (termCount > ContextBiasingConstants::largeVocabThreshold ? "true" : "false") + ")");
}

std::optional<VocabSizeConfig> SlidingWindowAsrManager::vocabularyRescoringSettings() const {
    std::lock_guard window(windowMutex_);
    if (!isVocabularyBoostingConfigured()) return std::nullopt;
    return effectiveRescoringSettings();
}

VocabSizeConfig SlidingWindowAsrManager::effectiveRescoringSettings() const {
    const float sizeMinimum =
        vocabSizeConfig_ ? vocabSizeConfig_->minSimilarity : ContextBiasingConstants::minSimilarityFloor;
    const float vocabularyMinimum = customVocabulary_ ? customVocabulary_->minSimilarity : sizeMinimum;
    return {std::max(vocabularyMinimum, sizeMinimum),
            vocabSizeConfig_ ? vocabSizeConfig_->cbw : ContextBiasingConstants::defaultCbw};
}

std::optional<VocabularyRescorer::RescoreOutput> SlidingWindowAsrManager::applyVocabularyRescoring(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, std::span<const float> windowSamples) {
    if (!ctcSpotter_ || !vocabularyRescorer_ || !customVocabulary_ || tokenTimings.empty()) return std::nullopt;
    VocabularyRescorer::RescoreOutput output;
    try {
        const SpotKeywordsResult spotted = ctcSpotter_->spotKeywordsWithLogProbs(windowSamples, *customVocabulary_);
        if (spotted.logProbs.empty()) {
            logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
            return std::nullopt;
        }
        const VocabSizeConfig settings = effectiveRescoringSettings();
        output = vocabularyRescorer_->ctcTokenRescore(text, tokenTimings, spotted.logProbs, spotted.frameDuration,
                                                      settings.cbw, ContextBiasingConstants::defaultMarginSeconds,
                                                      settings.minSimilarity);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (!output.wasModified) return std::nullopt;
    logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                 " replacement(s) in streaming chunk");
    for (const auto& replacement : output.replacements) {
        if (replacement.shouldReplace)
            logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") +
                          "'");
    }
    return output;
}

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    closeInput();
    {
        std::lock_guard starting(startMutex_);
        if (worker_.joinable()) {
            try {
                worker_.join();
            } catch (const std::system_error& error) {
                logger_.error(std::string("Recognition task failed: ") + error.what());
                throw;
            }
        }
    }
    std::string text;
    const auto recognizer = currentRecognizer();
    std::vector<int> tokens;
    bool boosted = false;
    {
        std::lock_guard window(windowMutex_);
        tokens = accumulatedTokens_;
        boosted = isVocabularyBoostingConfigured();
    }
    // Decoding all tokens again would undo the rescored window texts.
    if (!boosted && recognizer && !tokens.empty()) {
        text = recognizer->convertTokensToText(tokens);
    } else {
        std::lock_guard lock(mutex_);
        text = joinedNonEmpty(confirmedTranscript_, volatileTranscript_);
    }
    logger_.info("Final transcription: " + std::to_string(characterCount(text)) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    std::lock_guard window(windowMutex_);
    AudioSource source;
    {
        std::lock_guard lock(mutex_);
        volatileTranscript_.clear();
        confirmedTranscript_.clear();
        source = audioSource_;
    }
    processedChunks_ = 0;
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    decodedAudioEnd_ = 0;
    if (const auto recognizer = currentRecognizer()) recognizer->initializeDecoderState(source);
    accumulatedTokens_.clear();
    logger_.info("SlidingWindowAsrManager reset for source: " + std::string(toString(source)));
}

void SlidingWindowAsrManager::cancel() {
    closeInput();
    {
        std::lock_guard lock(mutex_);
        taskStop_.request_stop();
        if (const auto stream = updateStream_.lock()) stream->close();
        updateStream_.reset();
    }
    logger_.info("SlidingWindowAsrManager cancelled");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

std::size_t SlidingWindowAsrManager::peakBufferedSamples() const {
    std::lock_guard lock(mutex_);
    return peakBufferedSamples_;
}

std::vector<int> SlidingWindowAsrManager::applyGlobalFrameOffset(std::vector<int> frames,
                                                                 std::int64_t windowStartSample) {
    const auto offset = static_cast<int>(windowStartSample / samplesPerFrame);
    if (frames.empty() || offset == 0) return frames;
    for (int& frame : frames) frame += offset;
    return frames;
}

void SlidingWindowAsrManager::closeInput() {
    {
        std::lock_guard lock(inputMutex_);
        inputClosed_ = true;
    }
    inputReady_.notify_all();
}

std::shared_ptr<SlidingWindowBatchRecognizer> SlidingWindowAsrManager::currentRecognizer() const {
    std::lock_guard lock(mutex_);
    return recognizer_;
}

void SlidingWindowAsrManager::runRecognition(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    while (true) {
        std::optional<platform::AudioPCMBuffer> buffer;
        {
            std::unique_lock lock(inputMutex_);
            inputReady_.wait(lock, stop, [&] { return inputClosed_ || !inputQueue_.empty(); });
            // A cancelled task drops what is still queued.
            if (stop.stop_requested() || inputQueue_.empty()) {
                inputQueue_.clear();
                break;
            }
            buffer.emplace(std::move(inputQueue_.front()));
            inputQueue_.pop_front();
        }
        std::vector<float> samples;
        try {
            samples = audioConverter_.resampleBuffer(*buffer);
        } catch (const std::exception& cause) {
            const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(cause);
            logger_.error(std::string("Audio buffer processing error: ") + error.what());
            attemptErrorRecovery(error);
            continue;
        }
        std::lock_guard window(windowMutex_);
        appendSamplesAndProcess(samples, stop);
    }
    {
        std::lock_guard window(windowMutex_);
        flushRemaining(stop);
    }
    logger_.info("Recognition task completed");
    std::lock_guard lock(mutex_);
    taskRunning_ = false;
}

void SlidingWindowAsrManager::appendSamplesAndProcess(std::span<const float> samples, std::stop_token stop) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    {
        std::lock_guard lock(mutex_);
        peakBufferedSamples_ = std::max(peakBufferedSamples_, sampleBuffer_.size());
    }
    while (true) {
        const std::int64_t center = nextWindowCenterStart_;
        const std::int64_t end = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        const std::int64_t windowEnd = center + chunkSamples_ + rightContextSamples_;
        if (end < windowEnd) return;
        const std::int64_t windowStart = std::max<std::int64_t>(0, center - leftContextSamples_);
        const std::int64_t from = std::max<std::int64_t>(windowStart - bufferStartIndex_, 0);
        const std::int64_t to = windowEnd - bufferStartIndex_;
        if (to <= from) return;
        processWindow(std::span<const float>(sampleBuffer_)
                          .subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                      windowStart, false, stop);
        nextWindowCenterStart_ = center + chunkSamples_;
        dropSamplesBefore(std::max<std::int64_t>(0, nextWindowCenterStart_ - leftContextSamples_));
    }
}

void SlidingWindowAsrManager::flushRemaining(std::stop_token stop) {
    while (true) {
        const std::int64_t center = nextWindowCenterStart_;
        const std::int64_t end = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        if (center >= end) return;
        const std::int64_t chunk = std::min(end - center, chunkSamples_);
        const std::int64_t windowStart = std::max<std::int64_t>(0, center - leftContextSamples_);
        const std::int64_t windowEnd = center + chunk;
        const std::int64_t from = std::max<std::int64_t>(windowStart - bufferStartIndex_, 0);
        const std::int64_t to = windowEnd - bufferStartIndex_;
        if (to <= from) return;
        processWindow(std::span<const float>(sampleBuffer_)
                          .subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                      windowStart, windowEnd >= end, stop);
        nextWindowCenterStart_ = center + chunk;
        dropSamplesBefore(std::max<std::int64_t>(0, nextWindowCenterStart_ - leftContextSamples_));
    }
}

void SlidingWindowAsrManager::dropSamplesBefore(std::int64_t absoluteIndex) {
    const std::int64_t count = absoluteIndex - bufferStartIndex_;
    if (count <= 0 || static_cast<std::int64_t>(sampleBuffer_.size()) < count) return;
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + count);
    bufferStartIndex_ += count;
}

void SlidingWindowAsrManager::processWindow(std::span<const float> samples, std::int64_t windowStartSample,
                                            bool isLastChunk, std::stop_token stop) {
    const auto recognizer = currentRecognizer();
    if (!recognizer) return;
    // After cancel() nothing could receive the window's update.
    if (stop.stop_requested()) return;
    const AudioSource source = this->source();
    const auto began = std::chrono::steady_clock::now();
    AsrManager::ChunkResult result;
    try {
        result = recognizer->transcribeChunk(samples, source, accumulatedTokens_, isLastChunk, stop);
    } catch (const platform::CancellationError& cause) {
        if (stop.stop_requested()) return;
        const auto error = SlidingWindowAsrError::modelProcessingFailed(cause);
        logger_.error(std::string("Model processing error: ") + error.what());
        attemptErrorRecovery(error);
        return;
    } catch (const std::exception& cause) {
        const auto error = SlidingWindowAsrError::modelProcessingFailed(cause);
        logger_.error(std::string("Model processing error: ") + error.what());
        attemptErrorRecovery(error);
        return;
    }
    dropWordHeardByThePreviousWindow(result, windowStartSample);
    decodedAudioEnd_ = windowStartSample + static_cast<std::int64_t>(samples.size());
    const std::vector<int> frames = applyGlobalFrameOffset(result.timestamps, windowStartSample);
    accumulatedTokens_.insert(accumulatedTokens_.end(), result.tokens.begin(), result.tokens.end());
    const double processingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ++processedChunks_;

    std::string text = recognizer->convertTokensToText(result.tokens);
    std::vector<TokenTiming> timings = recognizer->createTokenTimings(result.tokens, frames, result.confidences);
    const float confidence =
        recognizer->calculateConfidence(static_cast<int>(result.tokens.size()), isBlank(text), result.confidences);
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + text +
                  "', time: " + fixed(processingSeconds, 3) + "s)");

    const std::int64_t end = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
    const double heardSeconds = static_cast<double>(end) / SlidingWindowAsrConfig::sampleRate;
    const bool shouldConfirm = static_cast<double>(confidence) >= config_.confirmationThreshold &&
                               config_.minContextForConfirmation <= heardSeconds;
    if (shouldConfirm && isVocabularyBoostingConfigured()) {
        const std::vector<TokenTiming> windowTimings =
            recognizer->createTokenTimings(result.tokens, result.timestamps, result.confidences);
        if (auto rescored = applyVocabularyRescoring(text, windowTimings, samples)) text = std::move(rescored->text);
    }
    updateTranscriptionState(text, confidence, shouldConfirm, heardSeconds);
    publish({std::move(text), shouldConfirm, confidence, std::chrono::system_clock::now(), std::move(result.tokens),
             std::move(timings)});
}

void SlidingWindowAsrManager::dropWordHeardByThePreviousWindow(AsrManager::ChunkResult& result,
                                                               std::int64_t windowStartSample) const {
    // The batch recogniser's merge leaves overlaps of one token alone, since
    // one token alone cannot tell a repetition from a word said twice. Here
    // the frame tells: a word the previous window already decoded comes out
    // once, the same word said again after that window's audio stays.
    if (result.tokens.empty() || result.timestamps.empty() || accumulatedTokens_.empty()) return;
    if (result.tokens.front() != accumulatedTokens_.back()) return;
    const std::int64_t wordStart =
        windowStartSample + static_cast<std::int64_t>(result.timestamps.front()) * samplesPerFrame;
    if (wordStart >= decodedAudioEnd_) return;
    result.tokens.erase(result.tokens.begin());
    result.timestamps.erase(result.timestamps.begin());
    if (!result.confidences.empty()) result.confidences.erase(result.confidences.begin());
}

void SlidingWindowAsrManager::updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm,
                                                       double heardSeconds) {
    {
        std::lock_guard lock(mutex_);
        if (shouldConfirm && !volatileTranscript_.empty())
            confirmedTranscript_ = joinedNonEmpty(confirmedTranscript_, volatileTranscript_);
        volatileTranscript_ = text;
    }
    if (shouldConfirm) {
        logger_.debug("CONFIRMED (" + shortestForm(confidence) + ", " + fixed(heardSeconds, 1) +
                      "s context): promoted to confirmed; new volatile '" + text + "'");
    } else {
        const std::string reason = heardSeconds < config_.minContextForConfirmation
                                       ? "insufficient context (" + fixed(heardSeconds, 1) + "s)"
                                       : "low confidence";
        logger_.debug("VOLATILE (" + shortestForm(confidence) + "): " + reason + " - updated volatile '" + text + "'");
    }
}

void SlidingWindowAsrManager::publish(SlidingWindowTranscriptionUpdate update) {
    std::lock_guard lock(mutex_);
    const auto stream = updateStream_.lock();
    if (!stream) return;
    // A stream its reader has closed is let go; only the current one is ever looked at.
    if (!stream->push(std::move(update))) updateStream_.reset();
}

void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception& error) {
    const auto* windowError = dynamic_cast<const SlidingWindowAsrError*>(&error);
    logger_.warning("Attempting error recovery for: " +
                    (windowError ? windowError->debugDescription() : std::string(error.what())));
    if (!windowError) {
        resetDecoderForRecovery();
        return;
    }
    using Kind = SlidingWindowAsrError::Kind;
    switch (windowError->kind()) {
        case Kind::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
        case Kind::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
        case Kind::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
        case Kind::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecovery();
            break;
        case Kind::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
        case Kind::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
        case Kind::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
    }
}

void SlidingWindowAsrManager::resetDecoderForRecovery() {
    const auto recognizer = currentRecognizer();
    if (!recognizer) return;
    const AudioSource source = this->source();
    try {
        recognizer->initializeDecoderState(source);
        logger_.info("Successfully reset decoder state during error recovery");
        return;
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset decoder state during recovery: ") + error.what());
    }
    try {
        const AsrModels models = downloadAndLoadV3();
        std::shared_ptr<SlidingWindowBatchRecognizer> rebuilt = recognizerFactory_(config_.asrConfig());
        rebuilt->initialize(models);
        {
            std::lock_guard lock(mutex_);
            recognizer_ = std::move(rebuilt);
        }
        logger_.info("Successfully reinitialized ASR manager during error recovery");
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reinitialize ASR manager during recovery: ") + error.what());
    }
}

}  // namespace sonavex
