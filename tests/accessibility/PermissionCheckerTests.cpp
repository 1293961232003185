// Permission states and alerts with a recording alert presenter.
#include <gtest/gtest.h>

#include "accessibility/PermissionChecker.h"

namespace rilo {
namespace {

class RecordingAlerts final : public platform::AlertPresenter {
public:
    int run(const platform::Alert& alert) override {
        shown.push_back(alert);
        return answers.empty() ? -1 : answers[shown.size() - 1];
    }
    std::vector<platform::Alert> shown;
    std::vector<int> answers;
};

TEST(PermissionChecker, ReportsBothPermissionsUnderTheirKeys) {
    const auto states = PermissionChecker::checkAllPermissions([] { return true; }, [] { return false; });
    const std::map<std::string, bool> expected{{"accessibility", true}, {"microphone", false}};
    EXPECT_EQ(states, expected);
}

TEST(PermissionChecker, AccessibilityAlertOpensSettingsOnlyOnTheFirstButton) {
    std::vector<platform::PrivacyPane> opened;
    auto open = [&](platform::PrivacyPane pane) {
        opened.push_back(pane);
        return true;
    };
    RecordingAlerts later;
    later.answers = {1};
    PermissionChecker::showPermissionAlert("accessibility", later, open);
    ASSERT_EQ(later.shown.size(), 1u);
    EXPECT_EQ(later.shown[0].messageText, "Accessibility Permission Required");
    EXPECT_EQ(later.shown[0].informativeText,
              "Wrenly needs Accessibility permission to:\n• Register global hotkeys\n• Inject text into other "
              "applications\n\nPlease switch on assistive technologies in Settings > Accessibility.");
    EXPECT_EQ(later.shown[0].buttons, (std::vector<std::string>{"Open Settings", "Later"}));
    EXPECT_TRUE(opened.empty());

    RecordingAlerts open_;
    open_.answers = {0};
    PermissionChecker::showPermissionAlert("accessibility", open_, open);
    EXPECT_EQ(opened, std::vector<platform::PrivacyPane>{platform::PrivacyPane::accessibility});
    EXPECT_EQ(open_.shown.size(), 1u);
}

TEST(PermissionChecker, ExplainsByHandWhenNoSettingsPanelOpens) {
    RecordingAlerts alerts;
    alerts.answers = {0, 0};
    PermissionChecker::showPermissionAlert("accessibility", alerts, [](platform::PrivacyPane) { return false; });
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].buttons, std::vector<std::string>{"OK"});
}

TEST(PermissionChecker, MicrophoneAlertHasOneButtonAndOtherKeysShowNothing) {
    RecordingAlerts alerts;
    PermissionChecker::showPermissionAlert("microphone", alerts, [](platform::PrivacyPane) { return true; });
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Microphone Permission Required");
    EXPECT_EQ(alerts.shown[0].informativeText, "Wrenly needs microphone access to record your voice for dictation.");
    EXPECT_EQ(alerts.shown[0].buttons, std::vector<std::string>{"OK"});

    PermissionChecker::showPermissionAlert("camera", alerts, [](platform::PrivacyPane) { return true; });
    PermissionChecker::showPermissionAlert("camera");
    EXPECT_EQ(alerts.shown.size(), 1u);
}

TEST(PermissionChecker, OpeningAPaneExplainsTheWayOnlyWhenNoSettingsProgramStarts) {
    using platform::PrivacyPane;
    for (PrivacyPane pane : {PrivacyPane::accessibility, PrivacyPane::microphone, PrivacyPane::screenRecording,
                             PrivacyPane::speechRecognition}) {
        std::vector<PrivacyPane> opened;
        RecordingAlerts started;
        PermissionChecker::openPrivacySettings(pane, started, [&](PrivacyPane p) {
            opened.push_back(p);
            return true;
        });
        EXPECT_EQ(opened, std::vector<PrivacyPane>{pane});
        EXPECT_TRUE(started.shown.empty());

        RecordingAlerts missing;
        PermissionChecker::openPrivacySettings(pane, missing, [](PrivacyPane) { return false; });
        ASSERT_EQ(missing.shown.size(), 1u);
        EXPECT_EQ(missing.shown[0].buttons, std::vector<std::string>{"OK"});
        EXPECT_NE(missing.shown[0].informativeText.find("return to Wrenly"), std::string::npos);
    }
}

}  // namespace
}  // namespace rilo
