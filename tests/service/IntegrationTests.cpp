// The pieces together: the sign-in model signing in through the real client
// against the local service, the session in a running Secret Service, and
// the worker threads the client and the model use outside tests.
#include <gtest/gtest.h>

#include <atomic>

#include "ClientFixture.h"
#include "service/DeviceAuthViewModel.h"
#include "service/RiloDeviceAuthService.h"

using namespace rilo;
using nlohmann::json;
using testsupport::ClientFixture;
using testsupport::ScriptedAnswer;

TEST(DeviceSignIn, GoesFromCodeToConnectedThroughTheClient) {
    ClientFixture f;
    f.service.script("POST", "/api/auth/device-code",
                     {ScriptedAnswer::json(
                         200, {{"code", "K7-Q2"}, {"verifyUrl", "https://127.0.0.1/connect"}, {"expiresIn", 300}})});
    f.service.script("GET", "/api/auth/device-code?code=K7-Q2",
                     {ScriptedAnswer::json(202, {{"status", "pending"}}),
                      ScriptedAnswer::json(200, {{"status", "approved"},
                                                 {"token", "access-5"},
                                                 {"refreshToken", "refresh-5"},
                                                 {"expiresAt", f.now() + 3600},
                                                 {"user", {{"email", "ada@example.com"}}}})});
    RiloDeviceAuthService service(*f.client);
    std::vector<std::string> opened;
    DeviceAuthViewModel model(
        service, f.scheduler, [&](const std::string& url) { opened.push_back(url); },
        std::make_unique<testsupport::InlineRunner>());
    model.requestCode();
    f.scheduler.runPending();
    EXPECT_EQ(model.state.get(), AuthState::showCode);
    EXPECT_EQ(model.timeRemaining.get(), "5:00");
    model.openBrowserAndStartPolling();
    EXPECT_EQ(opened, std::vector<std::string>{"https://127.0.0.1/connect"});
    f.scheduler.advance(platform::Seconds(7));
    EXPECT_EQ(model.state.get(), AuthState::connected);
    EXPECT_EQ(f.client->authToken(), "access-5");
    EXPECT_EQ(f.client->refreshToken(), "refresh-5");
    EXPECT_TRUE(f.client->isLoggedIn());
    f.scheduler.advance(platform::Seconds(1.5));
    EXPECT_TRUE(model.isAuthenticated.get());
    EXPECT_EQ(f.service.requests("GET", "/api/auth/device-code?code=K7-Q2").size(), 2u);
}

TEST(SessionInSecretService, SurvivesARelaunch) {
    std::shared_ptr<platform::SecretStore> secrets = platform::makeDesktopSecretStore("ai.getwrenly.wrenly.tests");
    ASSERT_TRUE(secrets->persistent()) << "the tests need a running Secret Service";
    {
        SessionStore store(secrets);
        store.setAuthToken("access-3");
        store.setRefreshToken("refresh-3");
        store.setTokenExpiresAt(1800000000.25);
    }
    SessionStore relaunched(platform::makeDesktopSecretStore("ai.getwrenly.wrenly.tests"));
    EXPECT_EQ(relaunched.authToken(), "access-3");
    EXPECT_EQ(relaunched.refreshToken(), "refresh-3");
    EXPECT_EQ(relaunched.tokenExpiresAt(), 1800000000.25);
    relaunched.setAuthToken(std::nullopt);
    relaunched.setRefreshToken(std::nullopt);
    EXPECT_EQ(secrets->load(SessionStore::tokenKey), std::nullopt);
}

TEST(ThreadRunner, RunsJobsOffTheCallerAndWaitsForThemWhenDestroyed) {
    std::atomic<int> done{0};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> offCaller{true};
    {
        ThreadRunner runner;
        for (int i = 0; i < 20; ++i)
            runner.run([&] {
                if (std::this_thread::get_id() == caller) offCaller = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 20);
    EXPECT_TRUE(offCaller.load());
}

TEST(RiloAPIClient, SharedInstanceIsMadeOnceFromTheConfiguration) {
    static platform::ManualScheduler scheduler;
    RiloAPIClient::configureShared("http://127.0.0.1:9", scheduler);
    RiloAPIClient& first = RiloAPIClient::shared();
    EXPECT_EQ(&first, &RiloAPIClient::shared());
    EXPECT_EQ(first.baseURL(), "http://127.0.0.1:9");
}
