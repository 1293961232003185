// The application's update controller: it starts the updater with automatic
// checks every four hours, lets the user ask for a check, and publishes
// whether checking is possible, when the user last asked and what a view
// should tell the user after a check.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "RiloApp/update/SoftwareUpdater.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class AutoUpdater {
public:
    static constexpr double checkInterval = 14400;
    // The release feed unless the settings name another.
    static constexpr const char* defaultFeedAddress = "https://getwrenly.ai/appcast.xml";
    // The version this build carries.
    [[nodiscard]] static std::string applicationVersion();

    explicit AutoUpdater(platform::Scheduler& scheduler, std::string feedAddress = defaultFeedAddress,
                         std::string currentVersion = applicationVersion());
    ~AutoUpdater();

    platform::Published<bool> canCheckForUpdates{false};
    platform::Published<std::optional<platform::TimePoint>> lastUpdateCheck;
    // The outcome the user should see; views show it and may clear it.
    platform::Published<std::optional<UpdatePrompt>> updatePrompt;

    // Creates (or replaces) the updater, with automatic checks every 14400 s.
    void setup();
    // A user-initiated check; records its time even before setup().
    void checkForUpdates();

    // True until an updater exists; writing before setup() changes nothing.
    [[nodiscard]] bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);

private:
    platform::Scheduler& scheduler_;
    std::string feedAddress_;
    std::string currentVersion_;
    std::unique_ptr<SoftwareUpdater> updaterController_;
};

}  // namespace rilo
