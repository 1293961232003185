// The outcome of one dictation as a single value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/AppContext.h"

namespace rilo {

struct DictationResult {
    std::string rawTranscript;
    std::string polishedText;
    double durationSeconds = 0;
    std::int64_t tokenCount = 0;
    AppContext context;
    std::chrono::system_clock::time_point timestamp;
};

}  // namespace rilo
