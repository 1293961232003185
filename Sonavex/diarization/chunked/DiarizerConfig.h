// The settings of the chunked diarizer: the speaker database's thresholds,
// how much speech a local speaker needs before it is matched, and how the
// recording is cut into chunks. Nothing is checked here; the diarizer refuses
// chunk settings it cannot run when a call starts.
#pragma once

#include <cstdint>

namespace sonavex {

struct DiarizerConfig {
    // The speaker database matches below 1.2 times it and updates below 0.8 times it.
    float clusteringThreshold = 0.7f;
    // Seconds; also the shortest timed segment that is kept.
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    // Kept for callers; the chunked diarizer does not read it.
    float minSilenceGap = 0.5f;
    // Kept for callers; the chunked diarizer does not read it.
    std::int64_t numClusters = -1;
    // Active frames a local speaker needs in a chunk.
    float minActiveFramesCount = 10.0f;
    // Adds the speaker embeddings and stage timings to every result.
    bool debugMode = false;
    // Seconds, rounded to whole seconds (halves away from zero).
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    [[nodiscard]] static DiarizerConfig defaultConfig() { return {}; }
    bool operator==(const DiarizerConfig&) const = default;
};

}  // namespace sonavex
