// The device sign-in on virtual time: code, countdown, polling waits,
// approval and expiry, with a scripted service and an inline runner.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include "InlineRunner.h"
#include "platform/foundation/ManualScheduler.h"
#include "service/DeviceAuthViewModel.h"

using namespace rilo;
using Status = DevicePollResult::Status;
using testsupport::InlineRunner;

namespace {

class ScriptedService final : public DeviceAuthService {
public:
    explicit ScriptedService(platform::ManualScheduler& scheduler) : scheduler_(scheduler) {}

    DeviceCode requestDeviceCode(std::stop_token) override {
        ++codeRequests;
        if (failCodeRequest) throw std::runtime_error("offline");
        return code;
    }
    DevicePollResult pollDeviceCode(const std::string& polled, std::stop_token) override {
        pollTimes.push_back(secondsSinceStart());
        polledCodes.push_back(polled);
        if (answers.empty()) return {};
        auto answer = answers.front();
        answers.pop_front();
        return answer();
    }
    void storeAccessToken(const std::string& token) override { storedTokens.push_back(token); }
    std::string baseURL() const override { return "https://getwrenly.ai"; }

    double secondsSinceStart() const {
        return std::chrono::duration<double>(scheduler_.clock().now() - start_).count();
    }
    void answer(DevicePollResult result) {
        answers.push_back([result] { return result; });
    }
    void fail() {
        answers.push_back([]() -> DevicePollResult { throw std::runtime_error("poll failed"); });
    }

    DeviceCode code{"ABCD-1234", "https://getwrenly.ai/connect", 600};
    bool failCodeRequest = false;
    int codeRequests = 0;
    std::deque<std::function<DevicePollResult()>> answers;
    std::vector<double> pollTimes;
    std::vector<std::string> polledCodes;
    std::vector<std::string> storedTokens;

private:
    platform::ManualScheduler& scheduler_;
    platform::TimePoint start_ = scheduler_.clock().now();
};

struct SignIn {
    platform::ManualScheduler scheduler;
    ScriptedService service{scheduler};
    std::vector<std::string> opened;
    DeviceAuthViewModel model{service, scheduler, [this](const std::string& url) { opened.push_back(url); },
                              std::make_unique<InlineRunner>()};

    void showCode() {
        model.requestCode();
        scheduler.runPending();
    }
};

}  // namespace

TEST(DeviceAuthViewModel, StartsLoadingWithNothingShown) {
    SignIn s;
    EXPECT_EQ(s.model.state.get(), AuthState::loading);
    EXPECT_EQ(s.model.deviceCode.get(), "");
    EXPECT_EQ(s.model.verifyUrl.get(), "");
    EXPECT_EQ(s.model.timeRemaining.get(), "");
    EXPECT_EQ(s.model.errorMessage.get(), std::nullopt);
    EXPECT_EQ(s.model.connectedEmail.get(), std::nullopt);
    EXPECT_FALSE(s.model.isAuthenticated.get());
    EXPECT_FALSE(s.model.copiedCode.get());
    EXPECT_EQ(s.model.serviceHost(), "getwrenly.ai");
}

TEST(DeviceAuthViewModel, CodeArrivesOnTheMainQueueAndCountsDownEverySecond) {
    SignIn s;
    s.model.requestCode();
    EXPECT_EQ(s.model.state.get(), AuthState::loading);  // the answer waits for the main queue
    s.scheduler.advance(platform::Seconds(0.5));
    EXPECT_EQ(s.model.state.get(), AuthState::showCode);
    EXPECT_EQ(s.model.deviceCode.get(), "ABCD-1234");
    EXPECT_EQ(s.model.verifyUrl.get(), "https://getwrenly.ai/connect");
    EXPECT_EQ(s.model.timeRemaining.get(), "10:00");  // written at once; no time has passed in virtual time
    s.scheduler.advance(platform::Seconds(1));
    EXPECT_EQ(s.model.timeRemaining.get(), "9:59");
    s.scheduler.advance(platform::Seconds(600 - 65 - 1.5));
    EXPECT_EQ(s.model.timeRemaining.get(), "1:05");
    s.scheduler.advance(platform::Seconds(60));
    EXPECT_EQ(s.model.timeRemaining.get(), "0:05");
    EXPECT_TRUE(s.service.pollTimes.empty());  // no poll while the code panel shows
    s.scheduler.advance(platform::Seconds(5));
    EXPECT_EQ(s.model.timeRemaining.get(), "Expired");
    EXPECT_EQ(s.model.state.get(), AuthState::error);
    EXPECT_EQ(s.model.errorMessage.get(), "Code expired. Please try again.");
}

TEST(DeviceAuthViewModel, CodeWithNoLifetimeExpiresAtOnce) {
    SignIn s;
    s.service.code.expiresIn = 0;
    s.showCode();
    EXPECT_EQ(s.model.timeRemaining.get(), "Expired");
    EXPECT_EQ(s.model.state.get(), AuthState::error);
    EXPECT_EQ(s.model.errorMessage.get(), "Code expired. Please try again.");
}

TEST(DeviceAuthViewModel, FailedCodeRequestShowsTheConnectionText) {
    SignIn s;
    s.service.failCodeRequest = true;
    s.showCode();
    EXPECT_EQ(s.model.state.get(), AuthState::error);
    EXPECT_EQ(s.model.errorMessage.get(), "Can't reach Wrenly servers. Check your connection.");
    s.service.failCodeRequest = false;
    s.model.requestCode();
    EXPECT_EQ(s.model.state.get(), AuthState::loading);
    EXPECT_EQ(s.model.errorMessage.get(), std::nullopt);
    s.scheduler.runPending();
    EXPECT_EQ(s.model.state.get(), AuthState::showCode);
}

TEST(DeviceAuthViewModel, PollWaitsGrowWithPendingAnswersAndDoubleAfterErrors) {
    struct Case {
        const char* name;
        std::function<void(ScriptedService&)> script;
        std::vector<double> waits;
    };
    const std::vector<Case> cases = {
        {"pending",
         [](ScriptedService& s) {
             for (int i = 0; i < 7; ++i) s.answer({});
         },
         {3, 4, 5, 6, 7, 8, 8}},
        {"errors",
         [](ScriptedService& s) {
             for (int i = 0; i < 4; ++i) s.fail();
         },
         {3, 6, 8, 8}},
        {"error then pending",
         [](ScriptedService& s) {
             s.fail();
             s.answer({});
             s.answer({});
         },
         {3, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SignIn s;
        c.script(s.service);
        s.showCode();
        s.scheduler.advance(platform::Seconds(10));  // the user reads the code first
        s.model.openBrowserAndStartPolling();
        EXPECT_EQ(s.model.state.get(), AuthState::waitingForApproval);
        s.scheduler.advance(platform::Seconds(60));
        std::vector<double> waits;
        double previous = 10;
        for (double t : s.service.pollTimes) {
            waits.push_back(t - previous);
            previous = t;
        }
        waits.resize(std::min(waits.size(), c.waits.size()));
        EXPECT_EQ(waits, c.waits) << c.name;
        EXPECT_EQ(s.model.state.get(), AuthState::waitingForApproval) << c.name;
        EXPECT_EQ(s.service.polledCodes.front(), "ABCD-1234");
    }
}

TEST(DeviceAuthViewModel, ApprovalStoresTheTokenAndAuthenticatesOnceAfterThePause) {
    SignIn s;
    s.service.answer({});
    s.service.answer({Status::approved, "access-9", "ada@example.com", "Ada"});
    s.showCode();
    s.model.openBrowserAndStartPolling();
    EXPECT_EQ(s.opened, (std::vector<std::string>{"https://getwrenly.ai/connect"}));

    int authenticatedChanges = 0;
    auto watch = s.model.isAuthenticated.subscribe([&](const bool& value) { authenticatedChanges += value; });
    s.scheduler.advance(platform::Seconds(7));  // polls at 3 and 7
    EXPECT_EQ(s.model.state.get(), AuthState::connected);
    EXPECT_EQ(s.model.connectedEmail.get(), "ada@example.com");
    EXPECT_EQ(s.service.storedTokens, (std::vector<std::string>{"access-9"}));
    s.scheduler.advance(platform::Seconds(1.4));
    EXPECT_FALSE(s.model.isAuthenticated.get());
    s.scheduler.advance(platform::Seconds(0.1));
    EXPECT_TRUE(s.model.isAuthenticated.get());
    s.scheduler.advance(platform::Seconds(60));
    EXPECT_EQ(authenticatedChanges, 1);
    EXPECT_EQ(s.service.pollTimes.size(), 2u);
}

TEST(DeviceAuthViewModel, ApprovalWithoutEmailLeavesItEmpty) {
    SignIn s;
    s.service.answer({Status::approved, "access-1", std::nullopt, std::nullopt});
    s.showCode();
    s.model.startPolling();
    s.scheduler.advance(platform::Seconds(5));
    EXPECT_EQ(s.model.state.get(), AuthState::connected);
    EXPECT_EQ(s.model.connectedEmail.get(), std::nullopt);
}

TEST(DeviceAuthViewModel, ExpiredAnswerOrExpiredCodeEndsPollingWithTheExpiryText) {
    {
        SignIn s;
        s.service.answer({Status::expired, std::nullopt, std::nullopt, std::nullopt});
        s.showCode();
        s.model.openBrowserAndStartPolling();
        s.scheduler.advance(platform::Seconds(30));
        EXPECT_EQ(s.model.state.get(), AuthState::error);
        EXPECT_EQ(s.model.errorMessage.get(), "Code expired. Please try again.");
        EXPECT_EQ(s.service.pollTimes.size(), 1u);
    }
    {
        // The expiry check runs before each wait, so one poll may follow the expiry.
        SignIn s;
        s.service.code.expiresIn = 10;
        s.showCode();
        s.model.openBrowserAndStartPolling();
        s.scheduler.advance(platform::Seconds(60));
        EXPECT_EQ(s.service.pollTimes, (std::vector<double>{3, 7, 12}));
        EXPECT_EQ(s.model.state.get(), AuthState::error);
        EXPECT_EQ(s.model.timeRemaining.get(), "Expired");
        EXPECT_EQ(s.model.errorMessage.get(), "Code expired. Please try again.");
    }
}

TEST(DeviceAuthViewModel, NewCodeStopsPollingAndCountdown) {
    SignIn s;
    s.showCode();
    s.model.openBrowserAndStartPolling();
    s.scheduler.advance(platform::Seconds(3.5));
    ASSERT_EQ(s.service.pollTimes.size(), 1u);
    s.service.failCodeRequest = true;
    s.model.requestCode();
    EXPECT_EQ(s.model.state.get(), AuthState::loading);
    s.scheduler.advance(platform::Seconds(60));
    EXPECT_EQ(s.service.pollTimes.size(), 1u);
    EXPECT_EQ(s.model.state.get(), AuthState::error);
    EXPECT_EQ(s.model.timeRemaining.get(), "9:57");  // frozen where the countdown stopped
}

TEST(DeviceAuthViewModel, UntrustedOrEmptyVerificationPageIsNotOpenedButPollingStarts) {
    for (const char* page : {"", "https://evil.example/connect", "http://getwrenly.ai/connect"}) {
        SignIn s;
        s.service.code.verifyUrl = page;
        s.showCode();
        s.model.openBrowserAndStartPolling();
        EXPECT_TRUE(s.opened.empty()) << page;
        EXPECT_EQ(s.model.state.get(), AuthState::waitingForApproval);
        s.scheduler.advance(platform::Seconds(3));
        EXPECT_EQ(s.service.pollTimes.size(), 1u) << page;
    }
}

TEST(DeviceAuthViewModel, ResultArrivingAfterTheModelIsGoneIsDropped) {
    platform::ManualScheduler scheduler;
    ScriptedService service(scheduler);
    {
        DeviceAuthViewModel model(service, scheduler, {}, std::make_unique<InlineRunner>());
        model.requestCode();
    }
    scheduler.runPending();  // must not touch the destroyed model
    EXPECT_EQ(service.codeRequests, 1);
}
