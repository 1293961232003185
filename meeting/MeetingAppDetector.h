// Notices that the user is in a call in a desktop call application, without
// the calendar's help. Every 5 s one pass walks the fixed table of call
// applications against the running ones and decides from the window titles,
// the application in front and whether the default input is running whether
// one of them is in a call. The result is published as `detectedApp` and
// `isInCall`, both assigned on every pass that publishes.
//
// Dismissed applications are skipped for 600 s; for 30 s after a meeting
// recording stops the microphone alone starts no detection. Window titles are
// read only while the process is trusted for accessibility. Confined to the
// scheduler's (main) thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/DetectedMeetingApp.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

// One call application: the identity prefix it is known by, the name shown
// for it, and the window-title keywords that tell it is in a call (none for
// applications whose windows say nothing reliable).
struct MeetingAppRow {
    std::string_view bundlePrefix;
    std::string_view name;
    std::vector<std::string_view> callPatterns;
};

// The 24 rows in the order of a detection pass, which is also their priority.
[[nodiscard]] const std::vector<MeetingAppRow>& meetingApps();

// Whether a running application's identity belongs to the row: it begins with
// the row's prefix, or equals (ignoring ASCII case) one of the Linux identities
// of the same application (desktop-file and Flatpak ids, window classes).
[[nodiscard]] bool matchesMeetingApp(const MeetingAppRow& row, std::string_view bundleIdentifier);

class MeetingAppDetector {
public:
    using Log = std::function<void(platform::LogLevel, const std::string&)>;

    // What the detector looks at. The workspace must outlive the detector.
    struct Probes {
        platform::Workspace* workspace = nullptr;
        std::function<bool()> isTrusted;       // accessibility trust; titles are read only then
        std::function<bool()> isInputRunning;  // the default input runs in some process
    };

    static constexpr double suppressDuration = 600;
    static constexpr double postRecordingCooldown = 30;
    static constexpr double pollInterval = 5;

    // At rest: nothing detected, no timer. Without `log`, lines go to the
    // system log under the category "MeetingDetector".
    MeetingAppDetector(Probes probes, platform::Scheduler& scheduler, Log log = {});
    ~MeetingAppDetector();
    MeetingAppDetector(const MeetingAppDetector&) = delete;
    MeetingAppDetector& operator=(const MeetingAppDetector&) = delete;

    platform::Published<std::optional<DetectedMeetingApp>> detectedApp{std::nullopt};
    platform::Published<bool> isInCall{false};

    // Starts (or restarts) the 5 s passes and runs one at once.
    void startDetecting();
    // Ends the passes and publishes no application and no call.
    void stopDetecting();
    // Opens the post-recording cooldown.
    void notifyRecordingStopped();
    // Skips the application for 600 s from now.
    void suppressApp(const std::string& bundleIdentifier);

    // The display name of every row that some running application (terminated
    // or not) belongs to, once per row, in table order.
    [[nodiscard]] std::vector<std::string> runningMeetingApps() const;
    // Asks the input probe now (the detector state line's "micHW").
    [[nodiscard]] bool isInputRunning() const;
    // When each dismissed application was dismissed; an entry goes at the
    // first check after its 600 s.
    [[nodiscard]] const std::map<std::string, platform::TimePoint>& dismissedApps() const { return dismissedApps_; }

private:
    [[nodiscard]] bool isSuppressed(const std::string& bundleIdentifier);
    [[nodiscard]] bool isInPostRecordingCooldown();
    void detectMeetingApps();
    void updateDetection(std::optional<DetectedMeetingApp> app);
    [[nodiscard]] std::vector<std::string> getWindowTitles(const platform::RunningApplication& application);

    Probes probes_;
    platform::Scheduler& scheduler_;
    Log log_;
    std::optional<platform::Subscription> pollTimer_;
    std::map<std::string, platform::TimePoint> dismissedApps_;
    std::int64_t micRunningStreak_ = 0;
    std::optional<platform::TimePoint> recordingStoppedAt_;
    // The trust check costs a bus round trip, so a pass asks it once at most.
    std::optional<bool> trustedDuringPass_;
    // The timer reaches the detector only through this, weakly.
    std::shared_ptr<MeetingAppDetector*> self_;
};

}  // namespace rilo
