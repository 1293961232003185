// Transcribes live audio on the device with the cache-aware streaming
// transducer: cuts the 16 kHz samples into chunks of the configuration's
// length, turns each into mel frames, runs the encoder with the last mel
// frames of the previous chunk in front and its three caches, and decodes the
// encoder frames greedily (at most ten symbols a frame). Streaming continuity
// lives in the caches, the mel cache, the prediction network's state and the
// last token; the growing transcript goes to the partial callback.
//
// Every operation is a blocking call made from a worker thread; the ones that
// change the stream run one at a time. The partial callback runs on the thread
// of the operation that decoded the chunk, with only the operation lock held:
// it may read the transcript but must not call an operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/streaming/NemotronChunkSize.h"
#include "Sonavex/streaming/NemotronStreamingConfig.h"
#include "Sonavex/streaming/StreamingAsrEngine.h"
#include "Sonavex/streaming/Tokenizer.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/MLModelConfiguration.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex {

class NemotronStreamingAsrManager : public StreamingAsrEngine {
public:
    // Symbols one encoder frame may emit before decoding moves on.
    static constexpr int maxSymbolsPerFrame = 10;

    explicit NemotronStreamingAsrManager(platform::MLModelConfiguration configuration = {},
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    NemotronStreamingAsrManager(const NemotronStreamingAsrManager&) = delete;
    NemotronStreamingAsrManager& operator=(const NemotronStreamingAsrManager&) = delete;

    // Application Support/"Sonavex"/"Models"/"nemotron-streaming/560ms" for
    // the 560 ms chunk size, ".../1120ms" otherwise.
    [[nodiscard]] static std::filesystem::path modelFolder(std::optional<NemotronChunkSize> chunkSize);

    void setPartialCallback(TranscriptCallback callback);

    // Reads "metadata.json" when the folder has one (else keeps the
    // configuration), loads the four models and "tokenizer.json", then makes
    // a fresh stream state. Models loaded before a failure stay; buffered
    // audio, tokens and the chunk count are left alone.
    void loadModels(const std::filesystem::path& modelDir);
    // Recreates caches, mel cache, prediction state and last token from the
    // configuration. Fails with ASRError::processingFailed when the blank
    // index does not fit a 32-bit token, or MLError for an impossible shape.
    void resetStates();

    // Converts and appends one buffer, then decodes every complete chunk.
    // Always returns an empty text: results come through the callback.
    std::string process(const platform::AudioPCMBuffer& audioBuffer);

    // StreamingAsrEngine
    // "Nemotron 0.6B (<chunkMs>ms)" from the configuration held.
    [[nodiscard]] std::string displayName() const override;
    // Uses modelFolder() as it is when it holds the whole model set, else
    // downloads the chunk size's repository first (completing a set an
    // earlier download left unfinished); then loads it.
    void loadModels() override;
    void appendAudio(const platform::AudioPCMBuffer& buffer) override;
    void processBufferedAudio() override;
    // Decodes every complete chunk, then the rest padded with zeros to one
    // chunk, and returns the transcript, clearing the tokens. The stream state
    // carries on into the next audio.
    std::string finish() override;
    // Clears audio, tokens and the chunk count and recreates the stream
    // state; a failure there is logged and never reported.
    void reset() override;
    void setPartialTranscriptCallback(TranscriptCallback callback) override;
    [[nodiscard]] std::string getPartialTranscript() const override;

    [[nodiscard]] NemotronStreamingConfig config() const;
    [[nodiscard]] platform::MLModelConfiguration mlConfiguration() const { return mlConfiguration_; }
    [[nodiscard]] std::optional<NemotronChunkSize> requestedChunkSize() const noexcept { return requestedChunkSize_; }
    // Chunks completed since creation or reset().
    [[nodiscard]] std::int64_t processedChunks() const;
    // Converted samples not yet decoded.
    [[nodiscard]] std::size_t bufferedSampleCount() const;

private:
    [[nodiscard]] bool modelsLoaded() const noexcept;
    // resetStates() inside an operation.
    void makeStreamState();
    // The state lock is held by the caller; the callback is called after it
    // has been released.
    void processBufferedChunks(std::unique_lock<std::mutex>& state);
    void processChunkAndNotify(std::unique_lock<std::mutex>& state, std::span<const float> chunk);
    // One chunk of exactly chunkSamples samples; returns whether it emitted a token.
    [[nodiscard]] bool processChunk(std::span<const float> chunk);
    [[nodiscard]] platform::MLMultiArray prependMelCache(const platform::MLMultiArray& mel) const;
    [[nodiscard]] platform::MLMultiArray extractMelCache(const platform::MLMultiArray& mel) const;
    [[nodiscard]] std::string transcript() const;
    [[nodiscard]] std::size_t chunkLength() const;

    AppLogger logger_{"NemotronStreaming"};
    const std::optional<NemotronChunkSize> requestedChunkSize_;
    const platform::MLModelConfiguration mlConfiguration_;

    // Serialises the operations that change the stream.
    std::mutex operation_;
    // Guards what the accessors read while an operation runs.
    mutable std::mutex state_;
    std::optional<platform::MLModel> preprocessor_;
    std::optional<platform::MLModel> encoder_;
    std::optional<platform::MLModel> decoder_;
    std::optional<platform::MLModel> joint_;
    AudioConverter audioConverter_;
    std::optional<Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::optional<platform::MLMultiArray> cacheChannel_;
    std::optional<platform::MLMultiArray> cacheTime_;
    std::optional<platform::MLMultiArray> cacheLen_;
    std::optional<platform::MLMultiArray> melCache_;
    std::optional<platform::MLMultiArray> hState_;
    std::optional<platform::MLMultiArray> cState_;
    std::int32_t lastToken_ = 1024;
    TranscriptCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
};

}  // namespace sonavex
