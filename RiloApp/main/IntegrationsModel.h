// The integrations page's fixed list of outside services and the address its
// "Connect" buttons open: the integrations page of the web dashboard, which
// lives at the web service's own address.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace rilo {

struct Integration {
    std::string_view name;
    std::string_view symbol;
};

inline constexpr std::array<Integration, 4> integrations{{
    {"Attio", "puzzlepiece.extension"},
    {"Hubspot", "circle.grid.3x3"},
    {"Zapier", "bolt.circle"},
    {"Slack", "message"},
}};

// `dashboardBase` followed by "/dashboard/integrations"; none unless the base
// is an https address, or an http one to this machine, with a host.
[[nodiscard]] std::optional<std::string> integrationsDashboardURL(std::string_view dashboardBase);

}  // namespace rilo
