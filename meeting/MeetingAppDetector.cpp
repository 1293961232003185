#include "meeting/MeetingAppDetector.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/RiloConstants.h"
#include "core/UnicodeText.h"

namespace rilo {

namespace {

// The Google Meet web application's host, which browsers show in their titles.
constexpr std::string_view kMeetHost = "meet.google.com";
// The title Zoom shows while it shares the screen.
constexpr std::string_view kZoomSharingNotice = "zoom.us is sharing";

// What the same applications are called on Linux where that differs from the
// prefix: desktop-file ids, Flatpak ids and window classes. Keyed by the
// row's prefix; each identity belongs to one row only, so that one running
// application is never listed twice.
struct LinuxIdentities {
    std::string_view bundlePrefix;
    std::vector<std::string_view> identities;
};

const std::vector<LinuxIdentities>& linuxIdentities() {
    static const std::vector<LinuxIdentities> table{
        {"us.zoom.xos", {"zoom", "us.zoom.Zoom"}},
        {"com.microsoft.teams", {"teams", "teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"}},
        {"com.cisco.webexmeetingsapp", {"webex"}},
        {"com.ringcentral.RingCentral", {"ringcentral"}},
        {"com.google.Chrome",
         {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "org.chromium.Chromium"}},
        {"com.brave.Browser", {"brave-browser"}},
        {"org.mozilla.firefox", {"firefox", "firefox-esr"}},
        {"com.slack.Slack", {"slack"}},
        {"com.hnc.Discord", {"discord", "com.discordapp.Discord"}},
        {"com.skype.skype", {"skype", "skypeforlinux", "com.skype.Client"}},
        {"org.telegram.desktop", {"telegram-desktop", "telegramdesktop"}},
        {"com.viber.osx", {"viber", "com.viber.Viber"}},
    };
    return table;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool containsIgnoringCase(const std::string& loweredTitle, std::string_view keyword) {
    return loweredTitle.find(unicode_text::lowercased(keyword)) != std::string::npos;
}

void systemDetectorLog(platform::LogLevel level, const std::string& message) {
    platform::systemLog(RiloConstants::bundleIdentifier, "MeetingDetector", level, message);
}

}  // namespace

const std::vector<MeetingAppRow>& meetingApps() {
    static const std::vector<MeetingAppRow> rows{
        {"us.zoom.xos", "Zoom", {"Zoom Meeting", "Zoom Webinar", kZoomSharingNotice, "Meeting ID"}},
        {"com.microsoft.teams", "Microsoft Teams", {"| Microsoft Teams", "Meeting with"}},
        {"com.cisco.webexmeetingsapp", "Webex", {"Meeting", "Webex"}},
        {"com.ringcentral.RingCentral", "RingCentral", {"Meeting", "Call"}},
        {"com.google.Chrome", "Google Meet", {kMeetHost}},
        {"com.brave.Browser", "Google Meet", {kMeetHost}},
        {"org.mozilla.firefox", "Google Meet", {kMeetHost}},
        {"com.apple.Safari", "Google Meet", {kMeetHost}},
        {"company.thebrowser.Browser", "Google Meet", {kMeetHost}},
        {"net.whatsapp.WhatsApp", "WhatsApp", {}},
        {"com.apple.MobileSMS", "Messages", {}},
        {"com.apple.FaceTime", "FaceTime", {}},
        {"com.tinyspeck.slackmacgap", "Slack", {"Huddle", "Call", "Screen share"}},
        {"com.slack.Slack", "Slack", {"Huddle", "Call", "Screen share"}},
        {"com.hnc.Discord", "Discord", {"Voice Connected", "call", "voice channel"}},
        {"com.skype.skype", "Skype", {"Call", "Meeting"}},
        {"ru.keepcoder.Telegram", "Telegram", {}},
        {"org.telegram.desktop", "Telegram", {}},
        {"com.viber.osx", "Viber", {}},
        {"com.facebook.archon", "Messenger", {}},
        {"com.loom.desktop", "Loom", {"Recording"}},
        {"com.vonage.Vonage", "Vonage", {}},
        {"com.aircall.phone", "Aircall", {}},
        {"com.dialpad.dialpad", "Dialpad", {}},
    };
    return rows;
}

bool matchesMeetingApp(const MeetingAppRow& row, std::string_view bundleIdentifier) {
    if (bundleIdentifier.starts_with(row.bundlePrefix)) return true;
    for (const auto& entry : linuxIdentities()) {
        if (entry.bundlePrefix != row.bundlePrefix) continue;
        return std::any_of(entry.identities.begin(), entry.identities.end(),
                           [&](std::string_view id) { return equalsIgnoringAsciiCase(id, bundleIdentifier); });
    }
    return false;
}

MeetingAppDetector::MeetingAppDetector(Probes probes, platform::Scheduler& scheduler, Log log)
    : probes_(std::move(probes)),
      scheduler_(scheduler),
      log_(log ? std::move(log) : Log(systemDetectorLog)),
      self_(std::make_shared<MeetingAppDetector*>(this)) {}

MeetingAppDetector::~MeetingAppDetector() {
    *self_ = nullptr;
}

void MeetingAppDetector::startDetecting() {
    pollTimer_.reset();
    micRunningStreak_ = 0;
    std::weak_ptr<MeetingAppDetector*> weak = self_;
    pollTimer_ = scheduler_.every(platform::Seconds(pollInterval), [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->detectMeetingApps();
    });
    detectMeetingApps();
}

void MeetingAppDetector::stopDetecting() {
    pollTimer_.reset();
    detectedApp = std::nullopt;
    isInCall = false;
    micRunningStreak_ = 0;
}

void MeetingAppDetector::notifyRecordingStopped() {
    recordingStoppedAt_ = scheduler_.clock().now();
}

void MeetingAppDetector::suppressApp(const std::string& bundleIdentifier) {
    dismissedApps_[bundleIdentifier] = scheduler_.clock().now();
    log_(platform::LogLevel::info,
         "Suppressed " + bundleIdentifier + " for " + std::to_string(static_cast<long>(suppressDuration)) + "s");
}

std::vector<std::string> MeetingAppDetector::runningMeetingApps() const {
    const auto running = probes_.workspace->runningApplications();
    std::vector<std::string> names;
    for (const auto& row : meetingApps()) {
        const bool present = std::any_of(running.begin(), running.end(), [&](const platform::RunningApplication& app) {
            return app.bundleIdentifier && matchesMeetingApp(row, *app.bundleIdentifier);
        });
        if (present) names.emplace_back(row.name);
    }
    return names;
}

bool MeetingAppDetector::isInputRunning() const {
    return probes_.isInputRunning && probes_.isInputRunning();
}

bool MeetingAppDetector::isSuppressed(const std::string& bundleIdentifier) {
    const auto entry = dismissedApps_.find(bundleIdentifier);
    if (entry == dismissedApps_.end()) return false;
    if (platform::Seconds(scheduler_.clock().now() - entry->second).count() < suppressDuration) return true;
    dismissedApps_.erase(entry);
    return false;
}

bool MeetingAppDetector::isInPostRecordingCooldown() {
    if (!recordingStoppedAt_) return false;
    if (platform::Seconds(scheduler_.clock().now() - *recordingStoppedAt_).count() < postRecordingCooldown) return true;
    recordingStoppedAt_.reset();
    return false;
}

std::vector<std::string> MeetingAppDetector::getWindowTitles(const platform::RunningApplication& application) {
    if (!trustedDuringPass_) trustedDuringPass_ = probes_.isTrusted && probes_.isTrusted();
    if (!*trustedDuringPass_) return {};
    return probes_.workspace->windowTitles(application);
}

void MeetingAppDetector::detectMeetingApps() {
    trustedDuringPass_.reset();
    const auto running = probes_.workspace->runningApplications();

    const bool microphoneRunning = isInputRunning();
    if (microphoneRunning) {
        ++micRunningStreak_;
    } else {
        micRunningStreak_ = 0;
    }
    const bool inCall = isInCall.get();
    // Once a call is on, the microphone follows the device from pass to pass;
    // before that it must run in two passes in a row, and not right after
    // one of our own recordings (whose capture kept the device running).
    const bool microphoneInUse = inCall ? microphoneRunning : !isInPostRecordingCooldown() && micRunningStreak_ >= 2;

    // The application in front is asked at most once per pass, and only when needed.
    std::optional<std::optional<platform::RunningApplication>> front;
    const auto isFrontmost = [&](const platform::RunningApplication& app) {
        if (!front) front = probes_.workspace->frontmostApplication();
        const auto& active = *front;
        if (!active || active->bundleIdentifier != app.bundleIdentifier) return false;
        return app.processIdentifier > 0 ? active->processIdentifier == app.processIdentifier
                                         : active->window == app.window;
    };

    static constexpr std::array<std::string_view, 5> kCallWords{"call", "voice", "video", "ringing", "ongoing"};

    for (const auto& row : meetingApps()) {
        const auto candidate =
            std::find_if(running.begin(), running.end(), [&](const platform::RunningApplication& app) {
                return !app.isTerminated && app.bundleIdentifier && matchesMeetingApp(row, *app.bundleIdentifier);
            });
        if (candidate == running.end()) continue;
        const std::string& identifier = *candidate->bundleIdentifier;
        if (isSuppressed(identifier)) continue;

        bool qualifies = false;
        if (!row.callPatterns.empty()) {
            for (const auto& title : getWindowTitles(*candidate)) {
                const std::string lowered = unicode_text::lowercased(title);
                qualifies =
                    std::any_of(row.callPatterns.begin(), row.callPatterns.end(),
                                [&](std::string_view keyword) { return containsIgnoringCase(lowered, keyword); });
                if (qualifies) break;
            }
            if (!qualifies) qualifies = microphoneInUse && isFrontmost(*candidate);
        } else {
            qualifies = microphoneInUse;
            if (!qualifies && isFrontmost(*candidate)) {
                for (const auto& title : getWindowTitles(*candidate)) {
                    const std::string lowered = unicode_text::lowercased(title);
                    qualifies = std::any_of(kCallWords.begin(), kCallWords.end(), [&](std::string_view word) {
                        return lowered.find(word) != std::string::npos;
                    });
                    if (qualifies) break;
                }
            }
            if (!qualifies) {
                // A call in an application whose windows say nothing holds
                // for as long as the application runs.
                const auto current = detectedApp.get();
                if (current && current->bundleIdentifier == identifier && inCall) return;
            }
        }
        if (qualifies) {
            updateDetection(DetectedMeetingApp{identifier, std::string(row.name), true});
            return;
        }
    }

    if (inCall) log_(platform::LogLevel::info, "Call ended — no meeting app detected in call state");
    updateDetection(std::nullopt);
}

void MeetingAppDetector::updateDetection(std::optional<DetectedMeetingApp> app) {
    const bool wasInCall = isInCall.get();
    const bool nowInCall = app ? app->isInCall : false;
    const std::string name = app ? app->appName : "unknown";
    detectedApp = std::move(app);
    isInCall = nowInCall;
    if (nowInCall && !wasInCall) log_(platform::LogLevel::info, "Call detected: " + name);
}

}  // namespace rilo
