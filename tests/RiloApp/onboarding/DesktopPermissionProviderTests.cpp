// Where a refused permission sends the user: each to its own settings panel,
// and a dialog where no settings program starts.
#include <gtest/gtest.h>

#include "RiloApp/onboarding/DesktopPermissionProvider.h"

namespace rilo {
namespace {

struct RecordingAlerts final : platform::AlertPresenter {
    std::vector<platform::Alert> shown;
    int run(const platform::Alert& alert) override {
        shown.push_back(alert);
        return 0;
    }
};

TEST(DesktopPermissionProvider, OpensEachPermissionsOwnPaneOrExplainsTheWay) {
    using Pane = platform::PrivacyPane;
    const std::vector<std::pair<Permission, Pane>> rows = {
        {Permission::microphone, Pane::microphone},
        {Permission::speechRecognition, Pane::speechRecognition},
        {Permission::accessibility, Pane::accessibility},
        {Permission::screenRecording, Pane::screenRecording},
    };
    for (const auto& [permission, pane] : rows) {
        for (const bool opens : {true, false}) {
            SCOPED_TRACE(static_cast<int>(permission) * 2 + opens);
            RecordingAlerts alerts;
            std::vector<Pane> opened;
            DesktopPermissionProvider provider(alerts, [&](Pane p) {
                opened.push_back(p);
                return opens;
            });
            provider.openSettings(permission);
            EXPECT_EQ(opened, std::vector{pane});
            EXPECT_EQ(alerts.shown.size(), opens ? 0u : 1u);
        }
    }
}

}  // namespace
}  // namespace rilo
