// Drives the device-code sign-in shown by the sign-in window: asks the
// service for a short code, counts down its lifetime, opens the verification
// page, polls until the user approves the device there, and finally raises
// isAuthenticated. Lives on the main thread; timers run on the injected
// scheduler and network calls on the background runner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"
#include "service/BackgroundRunner.h"
#include "service/DeviceAuthService.h"

namespace rilo {

enum class AuthState { loading, showCode, waitingForApproval, connected, error };

class DeviceAuthViewModel {
public:
    // Opens an address in the default browser.
    using URLOpener = std::function<void(const std::string& url)>;

    DeviceAuthViewModel(DeviceAuthService& service, platform::Scheduler& mainScheduler, URLOpener openURL,
                        std::unique_ptr<BackgroundRunner> runner = std::make_unique<ThreadRunner>());
    DeviceAuthViewModel(const DeviceAuthViewModel&) = delete;
    DeviceAuthViewModel& operator=(const DeviceAuthViewModel&) = delete;
    ~DeviceAuthViewModel();

    platform::Published<AuthState> state{AuthState::loading};
    platform::Published<std::string> deviceCode;
    platform::Published<std::string> verifyUrl;
    platform::Published<bool> isAuthenticated{false};
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<std::optional<std::string>> connectedEmail;
    platform::Published<bool> copiedCode{false};  // written by the window
    platform::Published<std::string> timeRemaining;

    // Starts over: stops polling and the countdown and asks for a new code.
    void requestCode();
    // Opens the verification page (only an https page on the service's host)
    // and starts polling.
    void openBrowserAndStartPolling();
    // Switches to waiting for approval and (re)starts polling.
    void startPolling();

    // Host of the service's web site, shown in the code panel.
    [[nodiscard]] const std::string& serviceHost() const { return serviceHost_; }

private:
    void startCountdown();
    void countdownTick(std::uint64_t generation);
    void cancelPolling();
    void scheduleNextPoll(std::uint64_t generation, double wait);
    void sendPoll(std::uint64_t generation, double wait);
    void pollFailed(std::uint64_t generation, double wait);
    void pollAnswered(std::uint64_t generation, double wait, const DevicePollResult& result);
    void finishApproval();
    void showExpired();
    // Runs `work` on the main thread unless this model is gone by then.
    void postToModel(std::function<void()> work);

    DeviceAuthService& service_;
    platform::Scheduler& scheduler_;
    URLOpener openURL_;
    std::string serviceHost_;
    std::optional<platform::TimePoint> expiresAt_;

    std::uint64_t pollGeneration_ = 0;  // bumped on every cancellation of the polling loop
    bool approvalPending_ = false;      // connected, isAuthenticated still to come
    platform::Subscription pollTimer_;
    platform::Subscription approvalTimer_;
    std::stop_source pollStop_;

    std::uint64_t countdownGeneration_ = 0;
    platform::Subscription countdownTimer_;

    std::stop_source lifetimeStop_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<BackgroundRunner> runner_;  // last: joined before anything above goes away
};

}  // namespace rilo
