// The application that receives dictated text: its identifier, its name and
// the kind of application derived from the identifier.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/ContextType.h"

namespace rilo {

struct AppContext {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> appName;
    ContextType contextType = ContextType::general;

    // No frontmost application: both texts absent, `general`.
    [[nodiscard]] static const AppContext& unknown();

    // Texts compare by canonical equivalence.
    bool operator==(const AppContext& other) const;
};

void to_json(nlohmann::json& json, const AppContext& context);
void from_json(const nlohmann::json& json, AppContext& context);

}  // namespace rilo
