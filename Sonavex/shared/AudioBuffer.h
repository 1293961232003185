// A thread-safe ring buffer of samples for callers that cut their own chunks:
// appends fill it, chunk reads take the oldest samples out, and a short log of
// the chunks taken is kept for diagnostics.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

// Appending more than the free room: nothing is appended, nothing is lost.
class AudioBufferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioBuffer {
public:
    struct ChunkInfo {
        // Positions counted from the first sample ever appended (or since clear()).
        std::int64_t startSample;
        std::int64_t endSample;
        std::chrono::system_clock::time_point timestamp;
    };
    // How many chunk records are kept; older ones are dropped.
    static constexpr std::size_t processedChunksKept = 100;

    // Throws std::invalid_argument for a capacity of 0.
    explicit AudioBuffer(std::size_t capacity);

    // Throws AudioBufferError when the samples do not fit the free room.
    void append(std::span<const float> samples);
    // The oldest `size` samples, taken out; none when fewer are ready.
    [[nodiscard]] std::optional<std::vector<float>> getChunk(std::size_t size);
    // As getChunk; with `allowPartial` a shorter chunk of everything ready is
    // taken instead of none (but never an empty one).
    [[nodiscard]] std::optional<std::vector<float>> getChunkWithPartial(std::size_t requestedSize, bool allowPartial);
    // Every ready sample, oldest first, left in place.
    [[nodiscard]] std::vector<float> peekAvailable() const;
    [[nodiscard]] std::size_t availableSamples() const;
    // The filled share of the capacity, 0 to 1.
    [[nodiscard]] float utilization() const;
    [[nodiscard]] std::vector<ChunkInfo> processedChunks() const;
    void clear();

private:
    [[nodiscard]] std::vector<float> takeLocked(std::size_t size);
    void copyOutLocked(std::size_t size, float* destination) const;

    AppLogger logger_{"AudioBuffer"};
    mutable std::mutex mutex_;
    std::vector<float> buffer_;
    std::size_t capacity_;
    std::size_t writePosition_ = 0;
    std::size_t readPosition_ = 0;
    std::size_t count_ = 0;
    std::int64_t samplesTaken_ = 0;
    std::vector<ChunkInfo> processedChunks_;
};

}  // namespace sonavex
