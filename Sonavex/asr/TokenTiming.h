// When one recognised token was spoken and how sure the recogniser is of it;
// results carry one per token, in time order.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace sonavex {

struct TokenTiming {
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;

    bool operator==(const TokenTiming&) const = default;
};

void to_json(nlohmann::json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);

}  // namespace sonavex
