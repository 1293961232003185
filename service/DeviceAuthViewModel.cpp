// The device sign-in's two loops (polling and countdown) as chains of
// one-shot timers on the main scheduler; each chain carries the generation it
// was started in, so a cancelled chain simply stops at its next step.
#include "service/DeviceAuthViewModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/PlatformLog.h"
#include "platform/net/Http.h"
#include "service/RiloAPIError.h"
#include "service/ServiceURL.h"

namespace rilo {

namespace {

constexpr const char* unreachableText = "Can't reach Wrenly servers. Check your connection.";
constexpr const char* expiredText = "Code expired. Please try again.";
constexpr double firstPollWait = 3;
constexpr double longestPollWait = 8;
constexpr double approvalPause = 1.5;

void authLog(platform::LogLevel level, const std::string& message) {
    platform::systemLog("ai.getwrenly.wrenly", "Auth", level, message);
}

std::string countdownText(double remainingSeconds) {
    const auto whole = static_cast<long long>(remainingSeconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
    return buffer;
}

}  // namespace

DeviceAuthViewModel::DeviceAuthViewModel(DeviceAuthService& service, platform::Scheduler& mainScheduler,
                                         URLOpener openURL, std::unique_ptr<BackgroundRunner> runner)
    : service_(service), scheduler_(mainScheduler), openURL_(std::move(openURL)), runner_(std::move(runner)) {
    if (auto parts = platform::parseURL(service_.baseURL())) serviceHost_ = parts->host;
}

DeviceAuthViewModel::~DeviceAuthViewModel() {
    lifetimeStop_.request_stop();
    pollStop_.request_stop();
    runner_.reset();
}

void DeviceAuthViewModel::postToModel(std::function<void()> work) {
    scheduler_.post([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (alive.lock()) work();
    });
}

void DeviceAuthViewModel::requestCode() {
    cancelPolling();
    ++countdownGeneration_;
    countdownTimer_.cancel();
    state = AuthState::loading;
    errorMessage = std::nullopt;

    runner_->run([this, stop = lifetimeStop_.get_token()] {
        try {
            DeviceCode code = service_.requestDeviceCode(stop);
            postToModel([this, code] {
                deviceCode = code.code;
                verifyUrl = code.verifyUrl;
                expiresAt_ = scheduler_.clock().now() + std::chrono::duration_cast<platform::TimePoint::duration>(
                                                            std::chrono::seconds(code.expiresIn));
                state = AuthState::showCode;
                startCountdown();
                // The code is a short-lived credential: the log shows that one came, not which.
                authLog(platform::LogLevel::info, "Got device code: <private>");
            });
        } catch (const std::exception& error) {
            // An address in the settings that is no web address is not the
            // connection's fault: say where the fix is.
            const auto* serviceError = dynamic_cast<const RiloAPIError*>(&error);
            const bool badAddress = serviceError && serviceError->kind() == RiloAPIError::Kind::invalidServiceAddress;
            postToModel([this, description = std::string(error.what()), badAddress] {
                errorMessage = badAddress ? description : std::string(unreachableText);
                state = AuthState::error;
                authLog(platform::LogLevel::error, "Failed to request device code: " + description);
            });
        }
    });
}

void DeviceAuthViewModel::openBrowserAndStartPolling() {
    const auto url = verifyUrl.get();
    if (isTrustedVerificationURL(url, service_.baseURL())) {
        if (openURL_) openURL_(url);
    } else if (!url.empty()) {
        authLog(platform::LogLevel::warning, "Not opening a verification page outside the service's site");
    }
    startPolling();
}

void DeviceAuthViewModel::startPolling() {
    state = AuthState::waitingForApproval;
    cancelPolling();
    scheduleNextPoll(pollGeneration_, firstPollWait);
}

void DeviceAuthViewModel::cancelPolling() {
    ++pollGeneration_;
    pollTimer_.cancel();
    pollStop_.request_stop();
    pollStop_ = std::stop_source();
    if (approvalPending_) {
        // An approval is never lost: cutting its pause short completes it at once.
        approvalTimer_.cancel();
        approvalPending_ = false;
        isAuthenticated = true;
    }
}

void DeviceAuthViewModel::scheduleNextPoll(std::uint64_t generation, double wait) {
    if (generation != pollGeneration_) return;
    if (expiresAt_ && scheduler_.clock().now() >= *expiresAt_) {
        showExpired();
        return;
    }
    pollTimer_ = scheduler_.after(platform::Seconds(wait), [this, generation, wait] { sendPoll(generation, wait); });
}

void DeviceAuthViewModel::sendPoll(std::uint64_t generation, double wait) {
    if (generation != pollGeneration_) return;
    runner_->run([this, generation, wait, code = deviceCode.get(), stop = pollStop_.get_token()] {
        try {
            DevicePollResult result = service_.pollDeviceCode(code, stop);
            postToModel([this, generation, wait, result] { pollAnswered(generation, wait, result); });
        } catch (const std::exception&) {
            postToModel([this, generation, wait] { pollFailed(generation, wait); });
        }
    });
}

void DeviceAuthViewModel::pollFailed(std::uint64_t generation, double wait) {
    if (generation != pollGeneration_) return;
    scheduleNextPoll(generation, std::min(wait * 2, longestPollWait));
}

void DeviceAuthViewModel::pollAnswered(std::uint64_t generation, double wait, const DevicePollResult& result) {
    switch (result.status) {
        case DevicePollResult::Status::pending:
            if (generation != pollGeneration_) return;
            scheduleNextPoll(generation, std::min(wait, longestPollWait - 1) + 1);
            return;
        case DevicePollResult::Status::approved:
            // Acted on even after a cancellation: the service has already issued the session.
            if (!result.token) {
                pollFailed(generation, wait);
                return;
            }
            service_.storeAccessToken(*result.token);
            connectedEmail = result.email;
            state = AuthState::connected;
            authLog(platform::LogLevel::info,
                    std::string("Device approved for ") + (result.email ? "<private>" : "unknown"));
            approvalPending_ = true;
            approvalTimer_ = scheduler_.after(platform::Seconds(approvalPause), [this] { finishApproval(); });
            return;
        case DevicePollResult::Status::expired:
            // A stale "expired" must not spoil the code the user asked for since.
            if (generation != pollGeneration_) return;
            showExpired();
            return;
    }
}

void DeviceAuthViewModel::finishApproval() {
    approvalPending_ = false;
    isAuthenticated = true;
}

void DeviceAuthViewModel::showExpired() {
    errorMessage = std::string(expiredText);
    state = AuthState::error;
}

void DeviceAuthViewModel::startCountdown() {
    ++countdownGeneration_;
    countdownTimer_.cancel();
    countdownTick(countdownGeneration_);
}

void DeviceAuthViewModel::countdownTick(std::uint64_t generation) {
    if (generation != countdownGeneration_ || !expiresAt_) return;
    const double remaining = std::chrono::duration<double>(*expiresAt_ - scheduler_.clock().now()).count();
    if (remaining > 0) {
        timeRemaining = countdownText(remaining);
        countdownTimer_ = scheduler_.after(platform::Seconds(1), [this, generation] { countdownTick(generation); });
        return;
    }
    timeRemaining = std::string("Expired");
    if (state.get() == AuthState::showCode) showExpired();
}

}  // namespace rilo
