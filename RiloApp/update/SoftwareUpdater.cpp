// Scheduling and running of update checks. The network request runs on a
// worker thread so that a slow feed never stalls the main thread; the outcome
// comes back through the scheduler, where all other state lives.
#include "RiloApp/update/SoftwareUpdater.h"

#include "RiloApp/update/AppcastFeed.h"
#include "RiloApp/update/SoftwareVersion.h"
#include "platform/foundation/CancellationError.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/net/Http.h"

namespace rilo {

namespace {

void log(platform::LogLevel level, const std::string& message) {
    platform::systemLog("ai.getwrenly.wrenly", "AutoUpdater", level, message);
}

UpdatePrompt failed(const std::string& currentVersion, const std::string& reason) {
    UpdatePrompt prompt;
    prompt.kind = UpdatePrompt::Kind::checkFailed;
    prompt.title = "Update Error";
    prompt.message = "Wrenly could not check for updates. " + reason;
    prompt.currentVersion = currentVersion;
    return prompt;
}

// Runs on the worker thread; every failure becomes a prompt, nothing throws.
UpdatePrompt check(const std::string& feedAddress, const std::string& currentVersion, std::stop_token stop) {
    platform::HttpResponse response;
    try {
        platform::HttpRequest request;
        request.url = feedAddress;
        request.timeoutSeconds = 30;
        request.maximumBodyBytes = AppcastFeed::maximumFeedBytes;
        response = platform::performRequest(request, stop);
    } catch (const platform::NetError& error) {
        return failed(currentVersion, std::string("The update feed could not be reached: ") + error.what());
    }
    if (response.statusCode != 200)
        return failed(currentVersion,
                      "The update feed answered with HTTP status " + std::to_string(response.statusCode) + ".");

    AppcastItem latest;
    try {
        latest = AppcastFeed::parse(response.body).latest();
    } catch (const AppcastError& error) {
        return failed(currentVersion, error.what());
    }

    UpdatePrompt prompt;
    prompt.currentVersion = currentVersion;
    prompt.latestVersion = latest.displayVersion;
    if (compareVersions(latest.version, currentVersion) > 0) {
        prompt.kind = UpdatePrompt::Kind::updateAvailable;
        prompt.title = "A new version of Wrenly is available!";
        prompt.message = "Wrenly " + latest.displayVersion + " is now available; you have " + currentVersion +
                         ". Install it with your package manager or from the Wrenly website.";
        prompt.infoURL = latest.infoURL;
    } else {
        prompt.kind = UpdatePrompt::Kind::upToDate;
        prompt.title = "You're up to date!";
        prompt.message = "Wrenly " + currentVersion + " is currently the newest version available.";
    }
    return prompt;
}

}  // namespace

SoftwareUpdater::SoftwareUpdater(std::string feedAddress, std::string currentVersion, platform::Scheduler& scheduler,
                                 std::function<void(const UpdatePrompt&)> present)
    : feedAddress_(std::move(feedAddress)),
      currentVersion_(std::move(currentVersion)),
      scheduler_(scheduler),
      present_(std::move(present)) {}

SoftwareUpdater::~SoftwareUpdater() {
    timer_.cancel();
    alive_.reset();
    // The jthread asks the request to stop and waits for it.
}

void SoftwareUpdater::startUpdater() {
    started_ = true;
    reschedule();
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
    automaticChecks_ = on;
    reschedule();
}

void SoftwareUpdater::setUpdateCheckInterval(double seconds) {
    if (!(seconds > 0)) return;
    intervalSeconds_ = seconds;
    reschedule();
}

void SoftwareUpdater::reschedule() {
    timer_.cancel();
    if (!started_ || !automaticChecks_) return;
    std::weak_ptr<int> alive = alive_;
    timer_ = scheduler_.every(platform::Seconds(intervalSeconds_), [this, alive] {
        if (alive.lock()) beginCheck(false);
    });
}

void SoftwareUpdater::checkForUpdates() {
    beginCheck(true);
}

void SoftwareUpdater::beginCheck(bool userInitiated) {
    if (checking_) {
        presentOutcome_ = presentOutcome_ || userInitiated;
        return;
    }
    checking_ = true;
    presentOutcome_ = userInitiated;
    std::weak_ptr<int> alive = alive_;
    // The previous worker has posted its outcome and is ending; joining it is brief.
    worker_ = std::jthread([this, alive, feed = feedAddress_, current = currentVersion_](std::stop_token stop) {
        UpdatePrompt outcome = check(feed, current, stop);
        if (stop.stop_requested()) return;
        scheduler_.post([this, alive, outcome = std::move(outcome)]() mutable {
            if (alive.lock()) finishCheck(std::move(outcome));
        });
    });
}

void SoftwareUpdater::finishCheck(UpdatePrompt outcome) {
    checking_ = false;
    outcome.userInitiated = presentOutcome_;
    const bool show = presentOutcome_ || outcome.kind == UpdatePrompt::Kind::updateAvailable;
    presentOutcome_ = false;
    switch (outcome.kind) {
        case UpdatePrompt::Kind::updateAvailable:
            log(platform::LogLevel::info, "Update available: " + outcome.latestVersion.value_or("?"));
            break;
        case UpdatePrompt::Kind::upToDate: log(platform::LogLevel::info, "Up to date: " + currentVersion_); break;
        case UpdatePrompt::Kind::checkFailed: log(platform::LogLevel::error, outcome.message); break;
    }
    if (show && present_) present_(outcome);
}

}  // namespace rilo
