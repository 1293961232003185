// The ring buffer's wrap-around copies and chunk records.
#include "Sonavex/shared/AudioBuffer.h"

#include <algorithm>
#include <string>

namespace sonavex {

AudioBuffer::AudioBuffer(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw std::invalid_argument("an audio buffer needs room for at least one sample");
    buffer_.assign(capacity, 0.0f);
}

void AudioBuffer::append(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (samples.size() > capacity_ - count_) {
        const std::string message = "Audio buffer overflow: " + std::to_string(samples.size()) +
                                    " samples do not fit in " + std::to_string(capacity_ - count_) + " free";
        logger_.warning(message);
        throw AudioBufferError(message);
    }
    const std::size_t first = std::min(samples.size(), capacity_ - writePosition_);
    std::copy_n(samples.begin(), first, buffer_.begin() + static_cast<std::ptrdiff_t>(writePosition_));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), buffer_.begin());
    writePosition_ = (writePosition_ + samples.size()) % capacity_;
    count_ += samples.size();
}

void AudioBuffer::copyOutLocked(std::size_t size, float* destination) const {
    const std::size_t first = std::min(size, capacity_ - readPosition_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(readPosition_), first, destination);
    std::copy_n(buffer_.begin(), size - first, destination + first);
}

std::vector<float> AudioBuffer::takeLocked(std::size_t size) {
    std::vector<float> chunk(size);
    copyOutLocked(size, chunk.data());
    readPosition_ = (readPosition_ + size) % capacity_;
    count_ -= size;
    processedChunks_.push_back(
        ChunkInfo{samplesTaken_, samplesTaken_ + static_cast<std::int64_t>(size), std::chrono::system_clock::now()});
    if (processedChunks_.size() > processedChunksKept) processedChunks_.erase(processedChunks_.begin());
    samplesTaken_ += static_cast<std::int64_t>(size);
    return chunk;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(std::size_t size) {
    return getChunkWithPartial(size, false);
}

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(std::size_t requestedSize, bool allowPartial) {
    std::lock_guard lock(mutex_);
    if (requestedSize == 0) return std::nullopt;
    if (count_ >= requestedSize) return takeLocked(requestedSize);
    if (allowPartial && count_ > 0) return takeLocked(count_);
    return std::nullopt;
}

std::vector<float> AudioBuffer::peekAvailable() const {
    std::lock_guard lock(mutex_);
    std::vector<float> samples(count_);
    copyOutLocked(count_, samples.data());
    return samples;
}

std::size_t AudioBuffer::availableSamples() const {
    std::lock_guard lock(mutex_);
    return count_;
}

float AudioBuffer::utilization() const {
    std::lock_guard lock(mutex_);
    return static_cast<float>(count_) / static_cast<float>(capacity_);
}

std::vector<AudioBuffer::ChunkInfo> AudioBuffer::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

void AudioBuffer::clear() {
    std::lock_guard lock(mutex_);
    writePosition_ = readPosition_ = count_ = 0;
    samplesTaken_ = 0;
    processedChunks_.clear();
}

}  // namespace sonavex
