// The memory a streaming Sortformer run carries from chunk to chunk: a FIFO of
// the newest frame embeddings and a speaker cache of older frames chosen to
// represent every speaker, with their predictions and the running mean of the
// embeddings judged silent. Buffers are flat and frame-major.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerConfig.h"

namespace sonavex {

struct SortformerStreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;

    // Empty memories with room for their usual growth, so streaming appends
    // do not reallocate, and a zero silence mean.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Releases everything, the silence mean included (it becomes empty).
    void cleanup();
};

// One state update's predictions, frame-major with numSpeakers values per
// frame: the frames it makes final and the right-context frames a later
// chunk predicts again.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 0;

    StreamingUpdateResult(std::vector<float> confirmed, std::vector<float> tentative, std::int64_t numSpeakers)
        : confirmed(std::move(confirmed)), tentative(std::move(tentative)), numSpeakers(numSpeakers) {}

    // 0 for a result without speakers.
    [[nodiscard]] std::int64_t confirmedFrameCount() const noexcept {
        return numSpeakers > 0 ? static_cast<std::int64_t>(confirmed.size()) / numSpeakers : 0;
    }
    [[nodiscard]] std::int64_t tentativeFrameCount() const noexcept {
        return numSpeakers > 0 ? static_cast<std::int64_t>(tentative.size()) / numSpeakers : 0;
    }
};

}  // namespace sonavex
