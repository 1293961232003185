// The speaker counts a caller of the offline diarizer asked for (an exact
// number, or a lower and an upper bound), made consistent with each other and
// with the number of embeddings there are to cluster.
#pragma once

#include <cstdint>
#include <optional>

namespace sonavex {

struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;  // present when the bounds pin the count down
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    // Bounds within [1, numEmbeddings] (at least 1 even with no embeddings).
    // An exact count overrides both bounds; a lower bound above the upper
    // one is lowered to it with a warning. Never fails.
    [[nodiscard]] static SpeakerCountConstraints resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers);

    bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace sonavex
