// The updater underneath the update controller: it fetches the release feed
// on a worker thread, at a fixed interval while automatic checks are on and
// whenever the user asks, and tells the user through a callback what it
// found. It announces releases only; it never downloads or runs anything.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

// What a view shows after a check.
struct UpdatePrompt {
    enum class Kind { updateAvailable, upToDate, checkFailed };
    Kind kind = Kind::upToDate;
    std::string title;
    std::string message;
    std::string currentVersion;
    std::optional<std::string> latestVersion;  // as the feed displays it
    std::optional<std::string> infoURL;        // the release's page, http(s) only
    bool userInitiated = false;
    bool operator==(const UpdatePrompt&) const = default;
};

class SoftwareUpdater {
public:
    // `present` runs on the scheduler's thread. A check the user asked for
    // always presents its outcome; a scheduled one only a newer release.
    SoftwareUpdater(std::string feedAddress, std::string currentVersion, platform::Scheduler& scheduler,
                    std::function<void(const UpdatePrompt&)> present);
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // Begins the scheduled checks (when automatic checks are on).
    void startUpdater();

    [[nodiscard]] bool automaticallyChecksForUpdates() const { return automaticChecks_; }
    void setAutomaticallyChecksForUpdates(bool on);
    [[nodiscard]] double updateCheckInterval() const { return intervalSeconds_; }
    void setUpdateCheckInterval(double seconds);

    // A check the user asked for. While one is under way it is not repeated,
    // but its outcome is then shown.
    void checkForUpdates();
    [[nodiscard]] bool isChecking() const { return checking_; }

private:
    void reschedule();
    void beginCheck(bool userInitiated);
    void finishCheck(UpdatePrompt outcome);

    const std::string feedAddress_;
    const std::string currentVersion_;
    platform::Scheduler& scheduler_;
    std::function<void(const UpdatePrompt&)> present_;

    // Scheduler thread only.
    bool started_ = false;
    bool automaticChecks_ = true;
    double intervalSeconds_ = 14400;
    bool checking_ = false;
    bool presentOutcome_ = false;
    platform::Subscription timer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::jthread worker_;
};

}  // namespace rilo
