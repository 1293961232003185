// Live recognition over overlapping windows: buffers of one audio source are
// converted to 16 kHz mono, cut into windows of a central chunk with left and
// right context, and each window is decoded by the batch transducer
// recogniser as soon as its right context has arrived. Every window publishes
// one update; a confident window heard with enough context promotes the
// previous window's text into the confirmed transcript. Once vocabulary
// boosting is configured, a confirming window's text is rescored towards the
// custom vocabulary with the CTC model set before it is used.
//
// Threads: streamAudio() only queues the buffer; one worker thread, started
// by start(), converts and decodes. reset() waits for the window being
// decoded; cancel() never waits, it stops that decode through its stop token.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Sonavex/asr/AsrModels.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/AudioSource.h"
#include "Sonavex/vocabulary/ContextBiasingConstants.h"
#include "Sonavex/vocabulary/CtcKeywordSpotter.h"
#include "Sonavex/vocabulary/CtcModels.h"
#include "Sonavex/vocabulary/CustomVocabularyContext.h"
#include "Sonavex/vocabulary/SlidingWindowAsrConfig.h"
#include "Sonavex/vocabulary/SlidingWindowBatchRecognizer.h"
#include "Sonavex/vocabulary/SlidingWindowUpdateStream.h"
#include "Sonavex/vocabulary/VocabularyRescorer.h"
#include "platform/audio/AudioPCMBuffer.h"

namespace sonavex {

class SlidingWindowAsrManager {
public:
    // Throws SlidingWindowAsrError::invalidConfiguration for a configuration
    // the window schedule cannot run (see SlidingWindowAsrConfig::validate).
    explicit SlidingWindowAsrManager(
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
        SlidingWindowBatchRecognizerFactory recognizerFactory = asrManagerRecognizerFactory());
    // Cancels recognition and waits for the worker to leave.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // Downloads (when missing) and loads the v3 model set, then starts.
    void start(AudioSource source = AudioSource::microphone);
    // Throws the models' initialisation errors unchanged, and
    // invalidConfiguration while a recognition task is still running.
    void start(const AsrModels& models, AudioSource source = AudioSource::microphone);

    // Never waits; dropped after finish() or cancel().
    void streamAudio(const platform::AudioPCMBuffer& buffer);

    // A new stream that receives every later update; the stream handed out
    // before receives nothing more but stays open. The recogniser keeps no
    // hold on it: once every reader has dropped it, updates go nowhere.
    [[nodiscard]] std::shared_ptr<SlidingWindowUpdateStream> transcriptionUpdates();

    // Builds a spotter over `ctcModels` and a rescorer for `vocabulary` (the
    // CTC tokenizer read from the variant's cache folder), then swaps them in
    // between two windows, so no window mixes two configurations. May be
    // called before or after start(). When the tokenizer cannot be loaded its
    // error is thrown and the earlier configuration stays whole.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // The minimum similarity and weight confirming windows are rescored
    // with; none until boosting is configured.
    [[nodiscard]] std::optional<VocabSizeConfig> vocabularyRescoringSettings() const;

    // Closes the input, waits for the remaining audio to be decoded and
    // returns the final text.
    std::string finish();
    // Empties the transcripts and the sample position and keeps running;
    // throws when the decoder state cannot be initialised.
    void reset();
    void cancel();

    [[nodiscard]] std::string volatileTranscript() const;
    [[nodiscard]] std::string confirmedTranscript() const;
    [[nodiscard]] AudioSource source() const;
    // The most samples the window buffer has held at once.
    [[nodiscard]] std::size_t peakBufferedSamples() const;

    // Window frame indices moved onto the stream's time line: adds
    // windowStartSample / 1280, truncated toward zero.
    [[nodiscard]] static std::vector<int> applyGlobalFrameOffset(std::vector<int> frames,
                                                                 std::int64_t windowStartSample);

private:
    void runRecognition(std::stop_token stop);
    void appendSamplesAndProcess(std::span<const float> samples, std::stop_token stop);
    void flushRemaining(std::stop_token stop);
    void processWindow(std::span<const float> samples, std::int64_t windowStartSample, bool isLastChunk,
                       std::stop_token stop);
    // Drops a leading token equal to the last one taken when it starts
    // inside the audio the previous decoded window covered.
    void dropWordHeardByThePreviousWindow(AsrManager::ChunkResult& result, std::int64_t windowStartSample) const;
    void updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm, double heardSeconds);
    void publish(SlidingWindowTranscriptionUpdate update);
    void dropSamplesBefore(std::int64_t absoluteIndex);
    void attemptErrorRecovery(const std::exception& error);
    void resetDecoderForRecovery();
    void closeInput();
    [[nodiscard]] std::shared_ptr<SlidingWindowBatchRecognizer> currentRecognizer() const;
    // Callers hold windowMutex_.
    [[nodiscard]] bool isVocabularyBoostingConfigured() const {
        return customVocabulary_.has_value() && vocabularyRescorer_.has_value();
    }
    [[nodiscard]] VocabSizeConfig effectiveRescoringSettings() const;
    // Timings are the window's own (frame 0 = the window's first sample), as
    // the spotter's frames are. Never throws; none keeps the decoded text.
    [[nodiscard]] std::optional<VocabularyRescorer::RescoreOutput> applyVocabularyRescoring(
        const std::string& text, const std::vector<TokenTiming>& tokenTimings, std::span<const float> windowSamples);

    AppLogger logger_{"SlidingWindowASR"};
    AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const SlidingWindowBatchRecognizerFactory recognizerFactory_;
    const std::int64_t chunkSamples_;
    const std::int64_t leftContextSamples_;
    const std::int64_t rightContextSamples_;

    // Input queue: filled by streamAudio, drained by the worker.
    std::mutex inputMutex_;
    std::condition_variable_any inputReady_;
    std::deque<platform::AudioPCMBuffer> inputQueue_;
    bool inputClosed_ = false;

    // Transcripts, update stream, batch recogniser and source.
    mutable std::mutex mutex_;
    std::weak_ptr<SlidingWindowUpdateStream> updateStream_;
    std::shared_ptr<SlidingWindowBatchRecognizer> recognizer_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::stop_source taskStop_;
    bool taskRunning_ = false;
    std::size_t peakBufferedSamples_ = 0;

    // Window state: held by the worker for a whole buffer or flush, so a reset
    // lands between windows.
    mutable std::mutex windowMutex_;
    std::vector<int> accumulatedTokens_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    // Absolute end of the audio the last decoded window covered: a window's
    // lone leading word before it was already heard by that window.
    std::int64_t decodedAudioEnd_ = 0;
    int processedChunks_ = 0;
    // Vocabulary boosting, replaced as a whole under windowMutex_.
    std::optional<CustomVocabularyContext> customVocabulary_;
    std::optional<CtcKeywordSpotter> ctcSpotter_;
    std::optional<VocabularyRescorer> vocabularyRescorer_;
    std::optional<VocabSizeConfig> vocabSizeConfig_;

    std::mutex startMutex_;
    std::jthread worker_;
};

}  // namespace sonavex
