// The update controller over the application's own updater.
#include "RiloApp/update/AutoUpdater.h"

namespace rilo {

std::string AutoUpdater::applicationVersion() {
    return WRENLY_VERSION;
}

AutoUpdater::AutoUpdater(platform::Scheduler& scheduler, std::string feedAddress, std::string currentVersion)
    : scheduler_(scheduler), feedAddress_(std::move(feedAddress)), currentVersion_(std::move(currentVersion)) {}

AutoUpdater::~AutoUpdater() = default;

void AutoUpdater::setup() {
    updaterController_.reset();
    updaterController_ = std::make_unique<SoftwareUpdater>(
        feedAddress_, currentVersion_, scheduler_, [this](const UpdatePrompt& prompt) { updatePrompt = prompt; });
    updaterController_->startUpdater();
    updaterController_->setAutomaticallyChecksForUpdates(true);
    updaterController_->setUpdateCheckInterval(checkInterval);
    canCheckForUpdates = true;
}

void AutoUpdater::checkForUpdates() {
    if (updaterController_) updaterController_->checkForUpdates();
    lastUpdateCheck = scheduler_.clock().now();
}

bool AutoUpdater::automaticallyChecksForUpdates() const {
    return updaterController_ ? updaterController_->automaticallyChecksForUpdates() : true;
}

void AutoUpdater::setAutomaticallyChecksForUpdates(bool on) {
    if (updaterController_) updaterController_->setAutomaticallyChecksForUpdates(on);
}

}  // namespace rilo
