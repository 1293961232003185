// Strict readers of the speaker records' JSON members: a missing member or a
// value of another kind throws the JSON library's own error, so a record is
// either read whole or not at all.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Sonavex/diarization/chunked/RawEmbedding.h"

namespace sonavex::speaker_json {

[[nodiscard]] std::vector<float> floats(const nlohmann::json& json, const char* key);
[[nodiscard]] platform::Uuid uuid(const nlohmann::json& json, const char* key);
// A whole number inside the 64-bit signed range.
[[nodiscard]] std::int64_t integer(const nlohmann::json& json, const char* key);
[[nodiscard]] SpeakerTimestamp date(const nlohmann::json& json, const char* key);

}  // namespace sonavex::speaker_json
