// The dashboard address "Connect" opens.
#include "RiloApp/main/IntegrationsModel.h"

#include "platform/net/Http.h"

namespace rilo {

std::optional<std::string> integrationsDashboardURL(std::string_view dashboardBase) {
    const auto parts = platform::parseURL(dashboardBase);
    if (!parts || parts->host.empty()) return std::nullopt;
    const bool secure = parts->scheme == "https";
    const bool local = parts->scheme == "http" && platform::isLoopbackHost(parts->host);
    if (!secure && !local) return std::nullopt;
    std::string base(dashboardBase);
    // A query or fragment in the base would swallow the path appended to it.
    if (base.find_first_of("?# \t\r\n") != std::string::npos) return std::nullopt;
    while (base.ends_with('/')) base.pop_back();
    return base + "/dashboard/integrations";
}

}  // namespace rilo
