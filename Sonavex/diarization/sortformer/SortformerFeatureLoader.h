// The Sortformer front end for a whole recording: computes the log-mel
// features of all the audio at once and hands out the model's chunks in
// order, each with its left context (none for the first) and its full right
// context. The last frames that do not fill a chunk plus its right context
// are never handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerConfig.h"

namespace sonavex {

class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures;
        std::int64_t chunkLength = 0;
        // Mel frames of left and right context around the chunk's new content.
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
    };

    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    [[nodiscard]] std::optional<Chunk> next();

    [[nodiscard]] std::int64_t numChunks() const noexcept { return numChunks_; }
    [[nodiscard]] std::int64_t featLength() const noexcept { return featLength_; }

private:
    std::int64_t numChunks_ = 0;
    std::int64_t lc_ = 0;
    std::int64_t rc_ = 0;
    std::int64_t chunkLen_ = 0;
    std::int64_t melFeatures_ = 0;
    std::vector<float> featSeq_;
    std::int64_t featLength_ = 0;
    std::int64_t featSeqLength_ = 0;
    std::int64_t startFeat_ = 0;
    std::int64_t endFeat_ = 0;
};

}  // namespace sonavex
