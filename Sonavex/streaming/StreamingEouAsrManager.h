// Transcribes live audio on the device while it is captured: cuts the 16 kHz
// samples into overlapping chunks, runs each through the cache-aware streaming
// encoder (its context carried in four cache tensors), decodes the frames
// greedily and reports the growing transcript. When the model's
// end-of-utterance token keeps coming without new text for the debounce time,
// an end of utterance is confirmed once and reported through a second callback.
//
// Every operation is a blocking call made from a worker thread. Operations that
// change the stream run one at a time, in the order they arrive, so a chunk is
// decoded exactly once; the read-only accessors only wait for the state lock.
// The callbacks run on the thread of the operation that decoded the chunk,
// after the chunk's state has been updated and with no lock of the recogniser
// held; they must return quickly and must not wait for the recogniser.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"
#include "Sonavex/shared/AudioStreamConverter.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/streaming/RnntDecoder.h"
#include "Sonavex/streaming/StreamingAsrEngine.h"
#include "Sonavex/streaming/StreamingChunkSize.h"
#include "Sonavex/streaming/Tokenizer.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/MLModelConfiguration.h"

namespace sonavex {

class StreamingEouAsrManager : public StreamingAsrEngine {
public:
    using Callback = TranscriptCallback;
    // Sees every line the recogniser logs, besides the system log.
    using LogObserver = std::function<void(AppLogger::Level, const std::string&)>;

    explicit StreamingEouAsrManager(platform::MLModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms320,
                                    std::int64_t eouDebounceMs = 1280, bool debugFeatures = false);
    ~StreamingEouAsrManager() override;
    StreamingEouAsrManager(const StreamingEouAsrManager&) = delete;
    StreamingEouAsrManager& operator=(const StreamingEouAsrManager&) = delete;

    // Application Support/"Sonavex"/"Models"/"parakeet-eou-streaming". The
    // model folder below it repeats that name ("parakeet-eou-streaming/320ms"),
    // which is where the hub download puts the set.
    [[nodiscard]] static std::filesystem::path defaultBaseFolder();

    void setEouCallback(Callback callback);
    void setPartialCallback(Callback callback);
    void setLogObserver(LogObserver observer);

    // Loads "streaming_encoder.mlmodelc", "decoder.mlmodelc",
    // "joint_decision.mlmodelc" and "vocab.json" from the folder, then zeroes
    // the caches and empties the audio buffer. platform::MLError and the
    // vocabulary's errors pass through.
    void loadModels(const std::filesystem::path& modelDir);
    // Uses the cached set under `baseFolder` (default: defaultBaseFolder())
    // when all four names exist there, else downloads the chunk size's
    // repository first (its errors pass through); then loads it.
    void loadModelsFromHuggingFace(const std::optional<std::filesystem::path>& baseFolder = std::nullopt,
                                   const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                   const DownloadUtils::ProgressHandler& progressHandler = {});

    // Converts and appends one buffer, then decodes every complete chunk.
    // Always returns an empty text: results come through the callbacks.
    std::string process(const platform::AudioPCMBuffer& audioBuffer);
    // Appends `seconds` of silence without decoding; a negative or non-finite
    // duration appends nothing.
    void injectSilence(double seconds);
    // Writes the kept mel features as JSON {"mel_features": [...], "count": n}.
    void saveDebugFeatures(const std::filesystem::path& file);

    // StreamingAsrEngine
    [[nodiscard]] std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const platform::AudioPCMBuffer& buffer) override;
    void processBufferedAudio() override;
    // Decodes every complete chunk, then the rest padded with zeros to one
    // chunk, empties the buffer and returns the transcript, clearing the
    // accumulated tokens (without a vocabulary: an empty text, tokens kept).
    // Calls the callbacks like any other chunk.
    std::string finish() override;
    // Clears audio, tokens, end-of-utterance state, sample clock, chunk count,
    // caches and decoder state. Never fails.
    void reset() override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    [[nodiscard]] std::string getPartialTranscript() const override;

    [[nodiscard]] StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
    [[nodiscard]] bool debugFeatures() const noexcept { return debugFeatures_; }
    [[nodiscard]] platform::MLModelConfiguration configuration() const;
    [[nodiscard]] bool eouDetected() const;
    [[nodiscard]] std::int64_t eouDebounceMs() const;
    // Applies from the next chunk's debounce check, also to a running candidate.
    void setEouDebounceMs(std::int64_t milliseconds);
    // Chunks decoded since construction or reset().
    [[nodiscard]] std::int64_t processedChunks() const;
    // Converted samples not yet consumed.
    [[nodiscard]] std::size_t bufferedSampleCount() const;
    // Calls waiting for their turn behind the one running.
    [[nodiscard]] std::size_t queuedOperations() const;

private:
    class Turn;
    struct Notification {
        Callback callback;
        std::string text;
    };

    void log(AppLogger::Level level, const std::string& message) const;
    void resetStates();
    [[nodiscard]] std::string transcript() const;
    // Both run inside a turn with `lock` holding the state lock; callbacks are
    // called with it released.
    void decodeBufferedChunks(std::unique_lock<std::mutex>& lock);
    void decodeChunkAndNotify(std::unique_lock<std::mutex>& lock, const std::vector<float>& chunk);
    [[nodiscard]] std::vector<Notification> processChunkAndDecode(const std::vector<float>& chunk);

    const StreamingChunkSize chunkSize_;
    const bool debugFeatures_;
    AppLogger logger_{"StreamingEOU"};

    // Hands out turns in arrival order.
    mutable std::mutex turnMutex_;
    std::condition_variable turnChanged_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t servingTicket_ = 0;

    mutable std::mutex state_;
    LogObserver logObserver_;
    std::int64_t processedChunks_ = 0;
    std::optional<platform::MLModel> streamingEncoder_;
    std::optional<platform::MLModel> decoder_;
    std::optional<platform::MLModel> joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    // One resampler for the stream, kept between buffers; finish() takes its
    // tail and reset() drops it.
    AudioStreamConverter audioConverter_;
    std::unique_ptr<Tokenizer> tokenizer_;
    AudioMelSpectrogram melProcessor_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    bool eouDetected_ = false;
    Callback eouCallback_;
    Callback partialCallback_;
    std::int64_t eouDebounceMs_ = 1280;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    platform::MLModelConfiguration configuration_;
    std::vector<float> debugFeatureBuffer_;
    std::optional<platform::MLMultiArray> preCache_;
    std::optional<platform::MLMultiArray> cacheLastChannel_;
    std::optional<platform::MLMultiArray> cacheLastTime_;
    std::optional<platform::MLMultiArray> cacheLastChannelLen_;
};

}  // namespace sonavex
