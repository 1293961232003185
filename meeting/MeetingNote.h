// The note built when a meeting recording stops: its title, times,
// participants and transcript, and later the web service's summary and action
// items. Times are written as ISO 8601 UTC text, which reads back exactly.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "meeting/TranscriptSegment.h"

namespace rilo {

struct MeetingNote {
    std::string id;
    std::string title;
    std::chrono::system_clock::time_point startTime;
    std::chrono::system_clock::time_point endTime;
    double durationSeconds = 0;
    std::vector<std::string> participants;
    std::string transcript;
    std::vector<TranscriptSegment> segments;
    std::optional<std::string> summary;
    std::optional<std::vector<std::string>> actionItems;
    std::optional<std::string> meetingApp;
};

// Keys equal the field names; "summary", "actionItems" and "meetingApp" are
// left out when absent, and read as absent when missing or null. Reading fails
// with a DecodingError on a missing or null required key or a wrong type,
// also inside a segment.
void to_json(nlohmann::json& json, const MeetingNote& note);
void from_json(const nlohmann::json& json, MeetingNote& note);

}  // namespace rilo
