// One stretch of speech in a meeting: who spoke ("You" for the microphone,
// "Them" for the system audio, "Speaker" for sentences cut from a whole-
// recording transcription), what was said, and when it started, in seconds
// from the start of the recording. Its place in its list is its identity.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace rilo {

struct TranscriptSegment {
    std::string speaker;
    std::string content;
    double timestampSeconds = 0;
};

// Keys equal the field names; reading requires all three.
void to_json(nlohmann::json& json, const TranscriptSegment& segment);
void from_json(const nlohmann::json& json, TranscriptSegment& segment);

}  // namespace rilo
