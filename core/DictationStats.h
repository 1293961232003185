// The totals of the dictation history shown on the home page. The all-zero
// value stands until the store has answered.
#pragma once

#include <cstdint>

namespace rilo {

struct DictationStats {
    std::int64_t totalWords = 0;
    std::int64_t todayWords = 0;
    std::int64_t totalDictations = 0;
    std::int64_t streakDays = 0;
    std::int64_t averageWPM = 0;
    double totalMinutes = 0;
};

}  // namespace rilo
