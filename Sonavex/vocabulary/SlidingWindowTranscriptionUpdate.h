// What the sliding-window recogniser publishes once for every decoded window:
// the window's text, whether it confirmed, and its tokens with their timings
// on the time line of the whole stream.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Sonavex/asr/TokenTiming.h"

namespace sonavex {

struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0.0f;
    std::chrono::system_clock::time_point timestamp{};
    std::vector<int> tokenIds;
    std::vector<TokenTiming> tokenTimings;

    // The token strings of tokenTimings, in order.
    [[nodiscard]] std::vector<std::string> tokens() const {
        std::vector<std::string> pieces;
        pieces.reserve(tokenTimings.size());
        for (const TokenTiming& timing : tokenTimings) pieces.push_back(timing.token);
        return pieces;
    }

    bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

}  // namespace sonavex
