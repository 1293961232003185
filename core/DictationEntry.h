// One entry of the dictation history: a dictation, an Ask-mode answer or a
// screenshot analysis, with the text before and after polishing.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/foundation/Uuid.h"

namespace rilo {

struct DictationEntry {
    platform::Uuid id;
    std::string rawText;
    std::string polishedText;
    // Where the entry came from: a ContextType raw value for a dictation, the
    // target application's name (or "Ask Mode") for an answer, "Screenshot".
    std::string appContext;
    double durationSeconds = 0;
    std::int64_t wordCount = 0;
    std::chrono::system_clock::time_point timestamp;

    DictationEntry() = default;
    // Keeps a positive `wordCount`; otherwise counts the space-separated words
    // of `polishedText` (only U+0020 separates; empty pieces do not count).
    DictationEntry(platform::Uuid id, std::string rawText, std::string polishedText, std::string appContext,
                   double durationSeconds, std::int64_t wordCount, std::chrono::system_clock::time_point timestamp);
};

// Pieces of `text` between space characters, leaving out empty pieces.
[[nodiscard]] std::int64_t spaceSeparatedWordCount(const std::string& text);

void to_json(nlohmann::json& json, const DictationEntry& entry);
void from_json(const nlohmann::json& json, DictationEntry& entry);

}  // namespace rilo
