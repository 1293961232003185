// Chunking of pushed audio: a fixed buffer whose front is the oldest sample
// still wanted; appends and shifts are block copies within it.
#include "Sonavex/shared/AudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace sonavex {

namespace {

long long roundToSamples(double seconds, double sampleRate) {
    return std::llround(seconds * sampleRate);
}

}  // namespace

const char* AudioStreamError::what() const noexcept {
    switch (kind_) {
        case Kind::bufferTooSmall: return "bufferTooSmall";
        case Kind::invalidChunkSkip: return "invalidChunkSkip";
        case Kind::invalidChunkDuration: return "invalidChunkDuration";
    }
    return "AudioStreamError";
}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(roundToSamples(chunkDuration, sampleRate)),
      skipSize_(roundToSamples(chunkSkip_, sampleRate)),
      chunkingStrategy_(chunkingStrategy),
      temporaryChunkSize_(chunkSize_),
      bufferStartTime_(streamStartTime),
      converter_(platform::AudioFormat{sampleRate, 1}) {
    if (!(chunkSize_ >= 1)) throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
    if (!(skipSize_ >= 1) || skipSize_ > chunkSize_) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    const long long capacity = roundToSamples(bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_), sampleRate);
    if (capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            writeIndex_ = chunkSize_ - skipSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize: temporaryChunkSize_ = skipSize_; break;
        case AudioStreamStartupStrategy::waitForFullChunk: break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(mutex_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::forgetOldestLocked(long long count) {
    if (count < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + count,
                     static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

void AudioStream::appendLocked(std::span<const float> samples, long long count, long long before) {
    // Silence leaves room for the `before` samples that follow it.
    const long long capacity = static_cast<long long>(buffer_.size()) - before;
    const long long cap =
        (chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_
                                                                         : static_cast<long long>(buffer_.size())) -
        before;
    long long end = writeIndex_ + count;
    if (end > capacity) {
        forgetOldestLocked(end - cap);
        end = cap;
    }
    if (end <= 0) {
        // Negative: the next append drops that many of its first samples.
        writeIndex_ = end;
        return;
    }
    long long kept = count;
    if (writeIndex_ < 0) {
        // More new samples than fit: only the newest are kept.
        kept = count + writeIndex_;
        writeIndex_ = 0;
    }
    if (samples.empty())
        std::fill_n(buffer_.begin() + writeIndex_, kept, 0.0f);
    else
        std::copy(samples.end() - kept, samples.end(), buffer_.begin() + writeIndex_);
    writeIndex_ += kept;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    if (samples.empty()) return;
    {
        std::unique_lock lock(mutex_);
        const auto count = static_cast<long long>(samples.size());
        if (atTime) {
            const long long gap = roundToSamples(*atTime, sampleRate_) -
                                  (roundToSamples(bufferStartTime_, sampleRate_) + writeIndex_ + count);
            if (gap > 0) {
                appendLocked({}, gap, count);
            } else if (gap < 0) {
                writeIndex_ += gap;
                if (writeIndex_ < 0) {
                    // Earlier than the buffer reaches: the buffer's start moves back
                    // so that the new samples still end at atTime.
                    bufferStartTime_ -= static_cast<double>(-writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        appendLocked(samples, count, 0);
    }
    deliver();
}

void AudioStream::write(const platform::AudioPCMBuffer& buffer, std::optional<double> atTime) {
    const std::vector<float> samples = converter_.resampleBuffer(buffer);
    write(samples, atTime);
}

void AudioStream::write(const platform::AudioSampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const std::vector<float> samples = converter_.resampleSampleBuffer(sampleBuffer);
    write(samples, atTime);
}

void AudioStream::deliver() {
    for (;;) {
        Callback callback;
        {
            std::shared_lock lock(mutex_);
            callback = callback_;
        }
        if (!callback) return;
        std::optional<Chunk> next = readChunkIfAvailable();
        if (!next) return;
        callback(next->chunk, next->chunkStartTime);
    }
}

void AudioStream::bind(Callback callback) {
    std::unique_lock lock(mutex_);
    callback_ = std::move(callback);
}

void AudioStream::bindDetached(Callback callback) {
    bind([callback = std::move(callback)](const std::vector<float>& chunk, double startTime) {
        std::thread([callback, chunk, startTime] {
            try {
                callback(chunk, startTime);
            } catch (...) {
                // A detached handler has no one to report to.
            }
        }).detach();
    });
}

void AudioStream::unbind() {
    std::unique_lock lock(mutex_);
    callback_ = nullptr;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(mutex_);
    return readChunkLocked();
}

std::optional<AudioStream::Chunk> AudioStream::readChunkLocked() {
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    const long long size = temporaryChunkSize_;
    Chunk result;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        result.chunk.assign(buffer_.begin(), buffer_.begin() + size);
        result.chunkStartTime = bufferStartTime_;
        if (size == chunkSize_) forgetOldestLocked(skipSize_);
    } else {
        result.chunk.assign(buffer_.begin() + (writeIndex_ - size), buffer_.begin() + writeIndex_);
        result.chunkStartTime = bufferStartTime_ + static_cast<double>(writeIndex_ - size) / sampleRate_;
        if (size == chunkSize_) forgetOldestLocked(writeIndex_ - (chunkSize_ - skipSize_));
    }
    if (size < chunkSize_) temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    return result;
}

}  // namespace sonavex
