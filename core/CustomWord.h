// One word of the user's dictionary, with how it sounds and where it is used.
// Words are never removed, only marked deleted.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "platform/foundation/Uuid.h"

namespace rilo {

struct CustomWord {
    platform::Uuid id;
    std::string text;
    std::optional<std::string> phonetic;
    std::optional<std::string> context;
    std::int64_t frequency = 0;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;
    bool deleted = false;

    // Every field; texts by canonical equivalence, times exactly.
    bool operator==(const CustomWord& other) const;
};

void to_json(nlohmann::json& json, const CustomWord& word);
void from_json(const nlohmann::json& json, CustomWord& word);

}  // namespace rilo
