#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting/MeetingAppDetector.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/meeting/MeetingFakes.h"

namespace {

using meetingtest::FakeDesktop;
using platform::Seconds;
using rilo::DetectedMeetingApp;
using rilo::MeetingAppDetector;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DetectorTest : public ::testing::Test {
protected:
    // "identity/name" of the published application, or "none".
    [[nodiscard]] std::string detected() const {
        const auto app = detector.detectedApp.get();
        if (!app) return detector.isInCall.get() ? "none but in call" : "none";
        return app->bundleIdentifier + "/" + app->appName + (detector.isInCall.get() ? "" : " (not in call)");
    }
    // Runs the next timer pass.
    std::string pass() {
        scheduler.advance(Seconds(MeetingAppDetector::pollInterval));
        return detected();
    }

    platform::ManualScheduler scheduler;
    FakeDesktop desktop;
    bool trusted = true;
    bool microphone = false;
    std::vector<std::string> logLines;
    MeetingAppDetector detector{{&desktop, [this] { return trusted; }, [this] { return microphone; }},
                                scheduler,
                                [this](platform::LogLevel, const std::string& line) { logLines.push_back(line); }};
    int publishedCalls = 0;
    platform::Subscription watch = detector.isInCall.subscribe([this](const bool&) { ++publishedCalls; });
};

TEST_F(DetectorTest, MicrophoneCountsFromTheSecondPassInARow) {
    desktop.launch("com.apple.MobileSMS");
    microphone = true;
    detector.startDetecting();
    EXPECT_EQ(detected(), "none");
    EXPECT_EQ(pass(), "com.apple.MobileSMS/Messages");
    EXPECT_THAT(logLines, ElementsAre("Call detected: Messages"));

    // A silent pass in between starts the count anew.
    microphone = false;
    detector.stopDetecting();
    detector.startDetecting();
    EXPECT_EQ(pass(), "none");
    microphone = true;
    EXPECT_EQ(pass(), "none");
    EXPECT_EQ(pass(), "com.apple.MobileSMS/Messages");
}

TEST_F(DetectorTest, AfterARecordingTheMicrophoneAloneWaitsThirtySecondsButATitleDoesNot) {
    desktop.launch("us.zoom.xos");
    desktop.launch("com.apple.MobileSMS");
    microphone = true;
    detector.notifyRecordingStopped();
    detector.startDetecting();
    for (int second = 5; second < 30; second += 5) EXPECT_EQ(pass(), "none") << second << " s after the stop";
    EXPECT_EQ(pass(), "com.apple.MobileSMS/Messages");

    detector.stopDetecting();
    detector.notifyRecordingStopped();
    desktop.titles["us.zoom.xos"] = {"Zoom Meeting"};
    detector.startDetecting();
    EXPECT_EQ(detected(), "us.zoom.xos/Zoom");
}

struct PassCase {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> apps;  // identity and titles, in list order
    std::optional<std::string> front;
    bool microphoneInUse;
    bool trusted;
    std::string expected;
};

class DetectionPass : public DetectorTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(DetectionPass, FindsTheFirstQualifyingRow) {
    const PassCase& c = GetParam();
    for (const auto& [identity, titles] : c.apps) desktop.launch(identity, titles);
    desktop.launch("org.gnome.TextEditor");
    desktop.bringToFront(c.front.value_or("org.gnome.TextEditor"));
    microphone = c.microphoneInUse;
    trusted = c.trusted;
    detector.startDetecting();
    EXPECT_EQ(pass(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DetectionPass,
    ::testing::Values(
        PassCase{"KeywordlessBehindOthersWithMicrophone",
                 {{"com.apple.MobileSMS", {}}},
                 {},
                 true,
                 true,
                 "com.apple.MobileSMS/Messages"},
        PassCase{
            "KeywordlessBehindOthersWithoutMicrophone", {{"com.apple.MobileSMS", {"Call"}}}, {}, false, true, "none"},
        PassCase{"KeywordlessInFrontWithCallWordInTitle",
                 {{"org.telegram.desktop", {"Ongoing CALL with Bo"}}},
                 "org.telegram.desktop",
                 false,
                 true,
                 "org.telegram.desktop/Telegram"},
        PassCase{"KeywordAppInFrontWithMicrophoneNeedsNoTitle",
                 {{"com.slack.Slack", {"general"}}},
                 "com.slack.Slack",
                 true,
                 true,
                 "com.slack.Slack/Slack"},
        PassCase{"KeywordAppBehindOthersWithMicrophoneNeedsATitle",
                 {{"com.slack.Slack", {"general"}}},
                 {},
                 true,
                 true,
                 "none"},
        PassCase{"KeywordAppBehindOthersWithMatchingTitle",
                 {{"com.slack.Slack", {"general", "Huddle: design"}}},
                 {},
                 false,
                 true,
                 "com.slack.Slack/Slack"},
        PassCase{"KeywordsIgnoreCase",
                 {{"com.hnc.Discord", {"#lobby | VOICE CONNECTED"}}},
                 {},
                 false,
                 true,
                 "com.hnc.Discord/Discord"},
        PassCase{"ChromeShowingMeet",
                 {{"com.google.Chrome", {"Inbox", "Standup - meet.google.com"}}},
                 {},
                 false,
                 true,
                 "com.google.Chrome/Google Meet"},
        PassCase{"ChromeOnLinuxShowingMeet",
                 {{"google-chrome", {"Meet - meet.google.com - Google Chrome"}}},
                 {},
                 false,
                 true,
                 "google-chrome/Google Meet"},
        PassCase{"FirefoxEsrShowingMeet",
                 {{"firefox-esr", {"meet.google.com/abc-defg-hij"}}},
                 {},
                 false,
                 true,
                 "firefox-esr/Google Meet"},
        PassCase{"ZoomSharingItsScreen", {{"zoom", {"zoom.us is sharing"}}}, {}, false, true, "zoom/Zoom"},
        PassCase{"ZoomBeatsSlack",
                 {{"com.slack.Slack", {"Huddle"}}, {"us.zoom.xos", {"Zoom Meeting"}}},
                 {},
                 false,
                 true,
                 "us.zoom.xos/Zoom"},
        PassCase{"UntrustedReadsNoTitles", {{"com.google.Chrome", {"meet.google.com"}}}, {}, false, false, "none"},
        PassCase{"UntrustedBrowserInFrontWithMicrophone",
                 {{"com.google.Chrome", {"meet.google.com"}}},
                 "com.google.Chrome",
                 true,
                 false,
                 "com.google.Chrome/Google Meet"},
        PassCase{"PrefixLikeNamesAreNotLinuxIdentities", {{"zoomer", {"Zoom Meeting"}}}, {}, false, true, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectorTest, AKeywordlessCallHoldsUntilTheApplicationQuits) {
    desktop.launch("com.apple.FaceTime");
    microphone = true;
    detector.startDetecting();
    ASSERT_EQ(pass(), "com.apple.FaceTime/FaceTime");
    microphone = false;
    const int before = publishedCalls;
    EXPECT_EQ(pass(), "com.apple.FaceTime/FaceTime");
    EXPECT_EQ(publishedCalls, before);  // held, not published again
    desktop.quit("com.apple.FaceTime");
    EXPECT_EQ(pass(), "none");
    EXPECT_THAT(logLines, ElementsAre("Call detected: FaceTime", "Call ended — no meeting app detected in call state"));
}

TEST_F(DetectorTest, ATerminatedApplicationIsListedButNeverDetected) {
    desktop.launch("us.zoom.xos", {"Zoom Meeting"}).isTerminated = true;
    desktop.launch("com.slack.Slack");
    desktop.launch("com.tinyspeck.slackmacgap");
    desktop.launch("firefox");
    desktop.launch("google-chrome");
    desktop.launch("org.gnome.TextEditor");
    EXPECT_THAT(detector.runningMeetingApps(), ElementsAre("Zoom", "Google Meet", "Google Meet", "Slack", "Slack"));
    detector.startDetecting();
    EXPECT_EQ(detected(), "none");
}

TEST_F(DetectorTest, ADismissedApplicationIsSkippedForTenMinutes) {
    desktop.launch("us.zoom.xos", {"Zoom Meeting"});
    detector.startDetecting();
    ASSERT_EQ(detected(), "us.zoom.xos/Zoom");
    detector.suppressApp("us.zoom.xos");
    EXPECT_EQ(logLines.back(), "Suppressed us.zoom.xos for 600s");
    EXPECT_EQ(pass(), "none");
    scheduler.advance(Seconds(590));  // 595 s after the dismissal
    EXPECT_EQ(detected(), "none");
    EXPECT_EQ(detector.dismissedApps().count("us.zoom.xos"), 1u);
    EXPECT_EQ(pass(), "us.zoom.xos/Zoom");
    EXPECT_THAT(detector.dismissedApps(), IsEmpty());
}

TEST_F(DetectorTest, AnEmptyPassPublishesNothingFoundAndLogsNothing) {
    desktop.launch("org.gnome.TextEditor", {"Call notes"});
    detector.startDetecting();
    std::vector<std::optional<DetectedMeetingApp>> apps;
    auto appWatch = detector.detectedApp.subscribe([&](const auto& app) { apps.push_back(app); });
    const int before = publishedCalls;
    EXPECT_EQ(pass(), "none");
    EXPECT_EQ(publishedCalls, before + 1);
    EXPECT_EQ(apps.size(), 2u);  // the current value, then the pass's
    EXPECT_THAT(logLines, IsEmpty());
}

TEST_F(DetectorTest, StoppingPublishesNoCallAndEndsThePasses) {
    desktop.launch("us.zoom.xos", {"Zoom Meeting"});
    detector.startDetecting();
    ASSERT_EQ(detected(), "us.zoom.xos/Zoom");
    detector.stopDetecting();
    EXPECT_EQ(detected(), "none");
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
    EXPECT_EQ(pass(), "none");
}

}  // namespace
