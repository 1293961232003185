// Advances a streaming Sortformer run's memory after each inference: splits
// the model's predictions into the chunk's confirmed frames and its right
// context, moves the chunk into the FIFO, spills the FIFO's oldest frames into
// the speaker cache (learning a mean silence embedding on the way) and, when
// the cache is over capacity, keeps the frames that best represent each
// speaker plus a few silence slots per speaker. All arithmetic is single
// precision.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerConfig.h"
#include "Sonavex/diarization/sortformer/SortformerStreamingState.h"
#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    // `chunk` holds the chunk's embeddings, left context first; `preds` the
    // model's predictions for the cache frames, the FIFO frames and then the
    // chunk's frames. Throws SortformerError (insufficientPredsLength or
    // insufficientChunkLength) before changing anything but the FIFO's
    // refreshed predictions.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, std::int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;
    [[nodiscard]] std::vector<float> getLogPredScores(std::span<const float> preds, std::int64_t frameCount) const;
    [[nodiscard]] std::vector<float> disableLowScores(std::span<const float> preds, std::vector<float> scores,
                                                      std::int64_t frameCount, std::int64_t minPosScores) const;
    // The k best candidates over all speakers (ties to the lower speaker,
    // then the lower frame) as frame indices in ascending candidate order,
    // with the slots that got no real frame marked disabled (index 0).
    [[nodiscard]] std::pair<std::vector<std::int64_t>, std::vector<bool>> getTopKIndices(std::span<const float> scores,
                                                                                         std::int64_t frameCount,
                                                                                         std::int64_t k) const;
    // Adds `increment` to each speaker's k best finite scores.
    void boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k, float increment) const;

    [[nodiscard]] static std::vector<float> applySigmoid(std::span<const float> values);

    [[nodiscard]] const SortformerConfig& config() const noexcept { return config_; }

private:
    AppLogger logger_;
    SortformerConfig config_;
};

}  // namespace sonavex
