// The outcome of one streaming chunk: the state for the next chunk, at most
// one event, and the chunk's speech probability.
#pragma once

#include <optional>

#include "Sonavex/vad/VadStreamEvent.h"
#include "Sonavex/vad/VadStreamState.h"

namespace sonavex {

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
    bool operator==(const VadStreamResult&) const = default;
};

}  // namespace sonavex
