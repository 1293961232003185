// One use of dictation, kept for statistics and later synchronisation.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/foundation/Uuid.h"

namespace rilo {

struct UsageEvent {
    platform::Uuid id;
    double durationSeconds = 0;
    // Estimated: the final text's length in characters divided by 4.
    std::int64_t tokenCount = 0;
    // The raw value of the target application's ContextType.
    std::string context;
    std::chrono::system_clock::time_point timestamp;
    bool synced = false;
};

void to_json(nlohmann::json& json, const UsageEvent& event);
void from_json(const nlohmann::json& json, UsageEvent& event);

}  // namespace rilo
