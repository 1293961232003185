// The recurrent state of the voice-activity model carried from one chunk to
// the next: its hidden and cell vectors and the last samples of the previous
// chunk, which the model sees in front of the next one. Callers hold it, so
// one detector serves any number of streams.
#pragma once

#include <cstddef>
#include <vector>

namespace sonavex {

struct VadState {
    static constexpr std::size_t contextLength = 64;
    static constexpr std::size_t stateLength = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    std::vector<float> context;

    // 128, 128 and 64 zeros.
    [[nodiscard]] static VadState initial() {
        return {std::vector<float>(stateLength, 0.0f), std::vector<float>(stateLength, 0.0f),
                std::vector<float>(contextLength, 0.0f)};
    }
    bool operator==(const VadState&) const = default;
};

}  // namespace sonavex
