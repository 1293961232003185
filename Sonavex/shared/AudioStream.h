// Turns audio that arrives in pieces of any size and format into fixed-length,
// possibly overlapping chunks for a model that consumes windows of a set
// duration. Chunks go to a bound callback as they complete, or are read on
// request. How chunks advance and what happens before the first full chunk are
// chosen at construction.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "Sonavex/shared/AudioConverter.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/audio/AudioSampleBuffer.h"

namespace sonavex {

enum class AudioStreamChunkingStrategy {
    useFixedSkip,   // each chunk starts skipSize samples after the previous one
    useMostRecent,  // each chunk is the newest audio
};

enum class AudioStreamStartupStrategy {
    startSilent,       // the first chunk is padded in front with the overlap's worth of silence
    rampUpChunkSize,   // chunks grow by skipSize from skipSize up to chunkSize
    waitForFullChunk,  // nothing before chunkSize samples have arrived
};

class AudioStreamError : public std::exception {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Kind kind) : kind_(kind) {}
    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // These errors have no description of their own; the text names the case.
    const char* what() const noexcept override;

private:
    Kind kind_;
};

class AudioStream {
public:
    // Receives each chunk and the stream time, in seconds, of its first sample.
    // May throw; the error ends delivery and comes out of write().
    using Callback = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // chunkSkip defaults to chunkDuration (no overlap); the buffer holds
    // bufferCapacitySeconds, by default chunkDuration + chunkSkip. Throws
    // AudioStreamError.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Mono samples at the stream's rate. `atTime` is the stream time of the end
    // of these samples: a gap before it is filled with silence, an overlap
    // overwrites the newest samples.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    // Converted to mono at the stream's rate first; conversion errors come out
    // before anything is written.
    void write(const platform::AudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::AudioSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    // Chunks are delivered on the writing thread, outside the stream's lock, so
    // the callback may read chunks or unbind. Binding replaces the callback.
    void bind(Callback callback);
    // Each chunk goes to its own detached thread, which runs the callback; the
    // writer does not wait, and chunks may be handled out of order. Errors of
    // the callback are dropped.
    void bindDetached(Callback callback);
    void unbind();

    [[nodiscard]] std::optional<Chunk> readChunkIfAvailable();
    // Calls `body(chunk, chunkStartTime)` with the next chunk, if one is ready.
    template <class Body>
    auto withChunkIfAvailable(Body&& body) -> std::optional<std::invoke_result_t<Body, std::vector<float>, double>> {
        std::optional<Chunk> next = readChunkIfAvailable();
        if (!next) return std::nullopt;
        return std::forward<Body>(body)(std::move(next->chunk), next->chunkStartTime);
    }

    [[nodiscard]] double sampleRate() const noexcept { return sampleRate_; }
    [[nodiscard]] double chunkDuration() const noexcept { return chunkDuration_; }
    [[nodiscard]] double chunkSkip() const noexcept { return chunkSkip_; }
    [[nodiscard]] long long chunkSize() const noexcept { return chunkSize_; }
    [[nodiscard]] long long skipSize() const noexcept { return skipSize_; }
    [[nodiscard]] AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return chunkingStrategy_; }
    [[nodiscard]] bool hasNewChunk() const;
    [[nodiscard]] double chunkOverlap() const noexcept { return chunkDuration_ - chunkSkip_; }
    [[nodiscard]] long long overlapSize() const noexcept { return chunkSize_ - skipSize_; }

private:
    // Appends `count` samples, or as many zeros when `samples` is empty.
    void appendLocked(std::span<const float> samples, long long count, long long before);
    void forgetOldestLocked(long long count);
    [[nodiscard]] std::optional<Chunk> readChunkLocked();
    void deliver();

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    long long chunkSize_;
    long long skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    long long writeIndex_ = 0;
    Callback callback_;
    long long temporaryChunkSize_;
    double bufferStartTime_;
    std::vector<float> buffer_;
    mutable std::shared_mutex mutex_;
    AudioConverter converter_;
};

}  // namespace sonavex
