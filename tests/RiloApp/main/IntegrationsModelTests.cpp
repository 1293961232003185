// The integrations page's fixed rows and the dashboard address "Connect" opens.
#include <gtest/gtest.h>

#include "RiloApp/main/IntegrationsModel.h"

using namespace rilo;

TEST(IntegrationsModel, ListsTheFourServicesInOrder) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& row : integrations) rows.emplace_back(row.name, row.symbol);
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Attio", "puzzlepiece.extension"},
                                                                      {"Hubspot", "circle.grid.3x3"},
                                                                      {"Zapier", "bolt.circle"},
                                                                      {"Slack", "message"}}));
}

TEST(IntegrationsModel, OpensTheDashboardOnlyOverHttpsOrOnThisMachine) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://app.getwrenly.ai", "https://app.getwrenly.ai/dashboard/integrations"},
        {"https://app.getwrenly.ai/", "https://app.getwrenly.ai/dashboard/integrations"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/dashboard/integrations"},
        {"http://localhost:3000/", "http://localhost:3000/dashboard/integrations"},
        {"http://[::1]:3000", "http://[::1]:3000/dashboard/integrations"},
        {"http://app.getwrenly.ai", std::nullopt},
        {"http://127.0.0.1.example.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"https://app.getwrenly.ai/?next=", std::nullopt},
        {"", std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const auto& [base, expected] : cases) EXPECT_EQ(integrationsDashboardURL(base), expected) << base;
}
