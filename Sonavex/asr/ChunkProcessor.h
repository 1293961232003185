// Transcribes audio longer than one model window: reads the samples in
// windows that overlap by two seconds, decodes each from a fresh decoder
// state, and merges the token streams of neighbouring windows by matching
// tokens in the overlap by identity and time. Only one window of samples is
// held at a time, so a disk-backed source keeps long recordings out of memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "Sonavex/asr/ASRResult.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioSampleSource.h"

namespace sonavex {

class AsrManager;

class ChunkProcessor {
public:
    using ProgressHandler = std::function<void(double)>;

    // One token of a chunk; `timestamp` is its encoder frame in the whole audio.
    struct ChunkToken {
        int token = 0;
        int timestamp = 0;
        float confidence = 0;
        int duration = 0;
        bool operator==(const ChunkToken&) const = default;
    };

    // The source must outlive the processor.
    ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples, double overlapSeconds = 2.0,
                   int melContextSamples = 1280);

    // Samples decoded per window (frame-aligned), the overlap and the stride between window starts.
    [[nodiscard]] std::int64_t alignedChunkSamples() const noexcept;
    [[nodiscard]] std::int64_t overlapSamples() const noexcept;
    [[nodiscard]] std::int64_t strideSamples() const noexcept;

    // Decodes every window with the recogniser's inference and builds one
    // result. The handler receives the fraction of the audio done after each
    // window but the last. Throws what reading, inference or decoding throws,
    // or platform::CancellationError when `stop` is requested.
    [[nodiscard]] ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                    const ProgressHandler& progressHandler = {}, std::stop_token stop = {}) const;

    // Joins the tokens of an earlier chunk and the next one.
    [[nodiscard]] std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left,
                                                      const std::vector<ChunkToken>& right) const;

private:
    const AudioSampleSource& sampleSource_;
    std::int64_t totalSamples_;
    AppLogger logger_{"ChunkProcessor"};
    double overlapSeconds_;
    int melContextSamples_;
};

}  // namespace sonavex
