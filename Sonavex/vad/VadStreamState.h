// What one audio stream carries between its chunks: the model's recurrent
// state, whether it is inside speech, where its current silence began and how
// many samples it has received. The caller holds it and passes it back with
// every chunk.
#pragma once

#include <cstdint>
#include <optional>

#include "Sonavex/vad/VadState.h"

namespace sonavex {

struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;
    // While inside speech: the sample position from which the current silence counts.
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;

    [[nodiscard]] static VadStreamState initial() { return {}; }
    bool operator==(const VadStreamState&) const = default;
};

}  // namespace sonavex
