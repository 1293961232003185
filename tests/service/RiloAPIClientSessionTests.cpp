// The session side of the client: the single refresh and resend after 401,
// the notification that asks for a new sign-in, the freshness check, the
// refresh request itself and the refresh timer's delays.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ClientFixture.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;
using nlohmann::json;
using testsupport::ClientFixture;
using testsupport::ScriptedAnswer;

namespace {

const auto unauthorized = ScriptedAnswer::json(401, {{"error", "expired"}});

ScriptedAnswer refreshed(const std::string& token, std::optional<double> expiresAt = std::nullopt) {
    json body{{"token", token}, {"refreshToken", "refresh-2"}};
    if (expiresAt) body["expiresAt"] = *expiresAt;
    return ScriptedAnswer::json(200, body);
}

// Waits until the service has seen `count` requests to `target`; false when
// they never came. The bound only turns a hang into a failure: a thread of a
// loaded machine may wait seconds before its request goes out.
bool awaitRequests(const testsupport::LocalWebService& service, const std::string& method, const std::string& target,
                   std::size_t count) {
    return testsupport::waitUntil([&] { return service.requests(method, target).size() >= count; },
                                  testsupport::hangBound(), std::chrono::milliseconds(1));
}

}  // namespace

TEST(RiloAPIClientSession, RequestWithoutTokenGoesOutBareAndA401WithoutRefreshTokenIsReturned) {
    ClientFixture f;
    f.service.script("GET", "/api/auth/session", {unauthorized});
    try {
        (void)f.client->getProfile();
        FAIL();
    } catch (const RiloAPIError& error) {
        EXPECT_EQ(error.status(), 401);
    }
    EXPECT_TRUE(f.service.requests().front().headerValues("Authorization").empty());
    EXPECT_TRUE(f.service.requests("POST", "/api/auth/refresh").empty());
    f.scheduler.runPending();
    EXPECT_EQ(f.requiresAuthPosts, 0);
}

TEST(RiloAPIClientSession, A401RefreshesOnceAndResendsWithTheNewToken) {
    ClientFixture f;
    f.signIn("access-1", "refresh-1");
    f.service.script("POST", "/api/auth/refresh", {refreshed("access-2")});
    f.service.script("GET", "/api/auth/session", {unauthorized, ScriptedAnswer::json(200, {{"user", {{"id", "u"}}}})});
    EXPECT_EQ(f.client->getProfile().userId, "u");

    const auto refreshes = f.service.requests("POST", "/api/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].json(), (json{{"refreshToken", "refresh-1"}}));
    EXPECT_TRUE(refreshes[0].headerValues("Authorization").empty());
    const auto sent = f.service.requests("GET", "/api/auth/session");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].headerValues("Authorization"), std::vector<std::string>{"Bearer access-1"});
    EXPECT_EQ(sent[1].headerValues("Authorization"), std::vector<std::string>{"Bearer access-2"});
    EXPECT_EQ(f.client->authToken(), "access-2");
    EXPECT_EQ(f.client->refreshToken(), "refresh-2");
    f.scheduler.runPending();
    EXPECT_EQ(f.requiresAuthPosts, 0);
    EXPECT_EQ(f.scheduler.pendingTimers(), 1u);  // the timer is armed again
}

TEST(RiloAPIClientSession, A401AfterTheResendIsReturnedWithoutAnotherRefresh) {
    ClientFixture f;
    f.signIn();
    f.service.script("POST", "/api/auth/refresh", {refreshed("access-2")});
    f.service.script("POST", "/api/polish", {unauthorized});
    EXPECT_THROW((void)f.client->polish("t", "general", {}), RiloAPIError);
    EXPECT_EQ(f.service.requests("POST", "/api/polish").size(), 2u);
    EXPECT_EQ(f.service.requests("POST", "/api/auth/refresh").size(), 1u);
    f.scheduler.runPending();
    EXPECT_EQ(f.requiresAuthPosts, 0);
}

TEST(RiloAPIClientSession, FailedRefreshPostsOneRequiresAuthOnTheMainQueue) {
    ClientFixture f;
    f.signIn();
    f.service.script("POST", "/api/auth/refresh", {ScriptedAnswer::json(401, {{"error", "revoked"}})});
    f.service.script("POST", "/api/polish", {unauthorized});
    try {
        (void)f.client->polish("t", "general", {});
        FAIL();
    } catch (const RiloAPIError& error) {
        EXPECT_EQ(error.status(), 401);
        EXPECT_STREQ(error.what(), "expired");  // the first answer comes back
    }
    EXPECT_EQ(f.requiresAuthPosts, 0);  // not on the caller's thread
    f.scheduler.runPending();
    EXPECT_EQ(f.requiresAuthPosts, 1);
    EXPECT_EQ(f.service.requests("POST", "/api/polish").size(), 1u);
    EXPECT_EQ(f.client->authToken(), "access-1");  // a failed refresh forgets nothing
    EXPECT_EQ(f.client->refreshToken(), "refresh-1");
}

TEST(RiloAPIClientSession, PutAndUnauthenticatedPostNeverRefresh) {
    ClientFixture f;
    f.signIn();
    f.client->setTokenExpiresAt(f.now() - 10);
    f.service.script("PUT", "/api/auth/verify", {unauthorized});
    f.service.script("POST", "/api/auth/login", {unauthorized});
    EXPECT_THROW(f.client->resendVerification("a@b.c"), RiloAPIError);
    EXPECT_THROW((void)f.client->login("a@b.c", "pw"), RiloAPIError);
    EXPECT_TRUE(f.service.requests("POST", "/api/auth/refresh").empty());
    for (const auto& request : f.service.requests()) EXPECT_TRUE(request.headerValues("Authorization").empty());
}

TEST(RiloAPIClientSession, TokenCloseToExpiryIsRefreshedBeforeTheRequest) {
    for (double secondsLeft : {100.0, -5.0, 500.0}) {
        ClientFixture f;
        f.signIn();
        f.client->setTokenExpiresAt(f.now() + secondsLeft);
        f.service.script("POST", "/api/auth/refresh", {refreshed("access-2", f.now() + 3600)});
        f.service.script("GET", "/api/notes", {ScriptedAnswer::json(200, {{"notes", json::array()}})});
        (void)f.client->fetchNotes();
        const bool expectRefresh = secondsLeft < 120;
        EXPECT_EQ(f.service.requests("POST", "/api/auth/refresh").size(), expectRefresh ? 1u : 0u) << secondsLeft;
        EXPECT_EQ(f.service.requests().back().headerValues("Authorization"),
                  std::vector<std::string>{expectRefresh ? "Bearer access-2" : "Bearer access-1"})
            << secondsLeft;
    }
}

TEST(RiloAPIClientSession, RefreshStoresWhatTheAnswerCarries) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        bool succeeds;
        std::optional<std::string> token;
        std::optional<std::string> refresh;
        std::optional<std::string> expiresAtText;
    };
    const std::vector<Case> cases = {
        {"whole expiry", ScriptedAnswer::json(200, {{"token", "a2"}, {"expiresAt", 1800000000}}), true, "a2",
         "refresh-1", "1800000000.0"},
        {"half-second expiry",
         ScriptedAnswer::json(200, {{"token", "a2"}, {"refreshToken", "r2"}, {"expiresAt", 1800000000.5}}), true, "a2",
         "r2", "1800000000.5"},
        {"no expiry keeps the old one", ScriptedAnswer::json(200, {{"token", "a2"}, {"expiresAt", "soon"}}), true, "a2",
         "refresh-1", "1700000000.0"},
        {"no token", ScriptedAnswer::json(200, {{"refreshToken", "r2"}}), false, "access-1", "refresh-1",
         "1700000000.0"},
        {"token not a string", ScriptedAnswer::json(200, {{"token", 5}}), false, "access-1", "refresh-1",
         "1700000000.0"},
        {"not JSON", ScriptedAnswer::text(200, "<html>"), false, "access-1", "refresh-1", "1700000000.0"},
        {"refused", ScriptedAnswer::json(403, {{"token", "a2"}}), false, "access-1", "refresh-1", "1700000000.0"},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        f.signIn();
        f.client->setTokenExpiresAt(1700000000);
        f.service.script("POST", "/api/auth/refresh", {c.answer});
        EXPECT_EQ(f.client->refreshAccessToken(), c.succeeds) << c.name;
        EXPECT_EQ(f.secrets->load(SessionStore::tokenKey), c.token) << c.name;
        EXPECT_EQ(f.secrets->load(SessionStore::refreshTokenKey), c.refresh) << c.name;
        EXPECT_EQ(f.secrets->load(SessionStore::expiresAtKey), c.expiresAtText) << c.name;
    }
    ClientFixture signedOut;
    EXPECT_FALSE(signedOut.client->refreshAccessToken());
    EXPECT_TRUE(signedOut.service.requests().empty());
}

TEST(RiloAPIClientSession, ARefreshTellsARefusalFromAMissingAnswer) {
    using Outcome = RiloAPIClient::RefreshOutcome;
    struct Case {
        const char* name;
        std::optional<ScriptedAnswer> answer;  // none: nothing listens on the service's port
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"renewed", refreshed("access-2"), Outcome::refreshed},
        {"unauthorized", unauthorized, Outcome::refused},
        {"bad request", ScriptedAnswer::json(400, {{"error", "invalid refresh token"}}), Outcome::refused},
        {"server error", ScriptedAnswer::json(500, {{"error", "down"}}), Outcome::noAnswer},
        {"gateway page", ScriptedAnswer::text(502, "<html>"), Outcome::noAnswer},
        {"garbled", ScriptedAnswer::text(200, "<html>"), Outcome::noAnswer},
        {"no connection", std::nullopt, Outcome::noAnswer},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        if (!c.answer) {
            rilo::RiloAPIClient::Dependencies dependencies;
            dependencies.secrets = f.secrets;
            dependencies.mainScheduler = &f.scheduler;
            dependencies.runner = std::make_unique<testsupport::InlineRunner>();
            dependencies.notifications = &f.notifications;
            f.client = std::make_unique<RiloAPIClient>("http://127.0.0.1:9", std::move(dependencies));
        }
        f.signIn();
        if (c.answer) f.service.script("POST", "/api/auth/refresh", {*c.answer});
        EXPECT_EQ(f.client->refreshSession(), c.outcome) << c.name;
        // Neither outcome forgets the session; that is the caller's decision.
        EXPECT_EQ(f.client->isLoggedIn(), true) << c.name;
    }
    ClientFixture withoutRefreshToken;
    withoutRefreshToken.client->setAuthToken("access-1");
    EXPECT_EQ(withoutRefreshToken.client->refreshSession(), Outcome::refused);
    EXPECT_TRUE(withoutRefreshToken.service.requests().empty());
}

TEST(RiloAPIClientSession, ConcurrentRefreshesSendOneRequest) {
    ClientFixture f;
    f.signIn();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto held = refreshed("access-2");
    held.beforeAnswering = [released] { released.wait(); };
    f.service.script("POST", "/api/auth/refresh", {held});

    auto first = std::async(std::launch::async, [&] { return f.client->refreshAccessToken(); });
    EXPECT_TRUE(awaitRequests(f.service, "POST", "/api/auth/refresh", 1));
    EXPECT_FALSE(f.client->refreshAccessToken());  // at once, without a request
    release.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_EQ(f.service.requests("POST", "/api/auth/refresh").size(), 1u);
}

TEST(RiloAPIClientSession, A401DuringAnotherRefreshWaitsForItInsteadOfAskingForSignIn) {
    ClientFixture f;
    f.signIn();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto held = refreshed("access-2");
    held.beforeAnswering = [released] { released.wait(); };
    f.service.script("POST", "/api/auth/refresh", {held});
    f.service.script("POST", "/api/polish", {unauthorized, ScriptedAnswer::json(200, {{"polished", "Done."}})});

    auto refresh = std::async(std::launch::async, [&] { return f.client->refreshAccessToken(); });
    EXPECT_TRUE(awaitRequests(f.service, "POST", "/api/auth/refresh", 1));
    auto polish = std::async(std::launch::async, [&] { return f.client->polish("t", "general", {}); });
    EXPECT_TRUE(awaitRequests(f.service, "POST", "/api/polish", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the 401 reach the refresh in flight
    release.set_value();

    EXPECT_TRUE(refresh.get());
    EXPECT_EQ(polish.get(), "Done.");
    EXPECT_EQ(f.service.requests("POST", "/api/polish").back().headerValues("Authorization"),
              std::vector<std::string>{"Bearer access-2"});
    f.scheduler.runPending();
    EXPECT_EQ(f.requiresAuthPosts, 0);
}

TEST(RiloAPIClientSession, RefreshTimerDelaysFollowTheExpiry) {
    struct Case {
        const char* name;
        std::optional<double> secondsLeft;  // none: no expiry stored
        const char* storedText;             // overrides the expiry text when set
        double delay;
    };
    const std::vector<Case> cases = {
        {"no expiry", std::nullopt, nullptr, 3000},
        {"600 s ahead", 600, nullptr, 300},
        {"350 s ahead", 350, nullptr, 60},
        {"already past", -30, nullptr, 60},
        {"not a number", std::nullopt, "soon", 3000},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        f.client->setAuthToken("access-1");
        f.client->setRefreshToken("refresh-1");
        if (c.secondsLeft) f.client->setTokenExpiresAt(f.now() + *c.secondsLeft);
        if (c.storedText) {
            f.secrets->save(SessionStore::expiresAtKey, c.storedText);
            f.client = f.makeClient();  // a new launch reads the stored text
        }
        f.service.script("POST", "/api/auth/refresh", {refreshed("access-2", f.now() + 7200)});
        f.client->startRefreshTimer();
        f.scheduler.runPending();
        f.scheduler.advance(platform::Seconds(c.delay - 0.5));
        EXPECT_TRUE(f.service.requests().empty()) << c.name;
        f.scheduler.advance(platform::Seconds(0.5));
        EXPECT_EQ(f.service.requests("POST", "/api/auth/refresh").size(), 1u) << c.name;
        EXPECT_EQ(f.client->authToken(), "access-2") << c.name;
        // Re-armed from the new expiry: 7200 - delay - 300 seconds on.
        const double next = 7200 - c.delay - 300;
        f.scheduler.advance(platform::Seconds(next - 0.5));
        EXPECT_EQ(f.service.requests("POST", "/api/auth/refresh").size(), 1u) << c.name;
        f.scheduler.advance(platform::Seconds(0.5));
        EXPECT_EQ(f.service.requests("POST", "/api/auth/refresh").size(), 2u) << c.name;
        EXPECT_EQ(f.requiresAuthPosts, 0) << c.name;
    }
}

TEST(RiloAPIClientSession, TimerRefreshThatFailsAsksForSignInAndStops) {
    ClientFixture f;
    f.signIn();
    f.service.script("POST", "/api/auth/refresh", {ScriptedAnswer::json(401, json::object())});
    f.client->startRefreshTimer();
    f.scheduler.advance(platform::Seconds(3600));
    EXPECT_EQ(f.requiresAuthPosts, 1);
    EXPECT_EQ(f.scheduler.pendingTimers(), 0u);
}

TEST(RiloAPIClientSession, SessionValidityAndLogout) {
    ClientFixture f;
    EXPECT_FALSE(f.client->isSessionValid());
    f.client->setAuthToken("access-1");
    EXPECT_TRUE(f.client->isSessionValid());  // no expiry
    f.client->setTokenExpiresAt(f.now() + 61);
    EXPECT_TRUE(f.client->isSessionValid());
    f.client->setTokenExpiresAt(f.now() + 60);
    EXPECT_FALSE(f.client->isSessionValid());

    f.client->setRefreshToken("refresh-1");
    f.client->startRefreshTimer();
    f.scheduler.runPending();
    EXPECT_EQ(f.scheduler.pendingTimers(), 1u);
    // What belongs to the account (a meeting waiting to be synced) listens for this.
    int signedOut = 0;
    const auto watch =
        f.notifications.addObserver(rilo::wrenlySignedOut, [&](const platform::Notification&) { ++signedOut; });
    f.client->logout();
    EXPECT_EQ(signedOut, 1);
    f.scheduler.runPending();
    EXPECT_EQ(f.scheduler.pendingTimers(), 0u);
    EXPECT_FALSE(f.client->isLoggedIn());
    EXPECT_EQ(f.secrets->load(SessionStore::tokenKey), std::nullopt);
    EXPECT_EQ(f.secrets->load(SessionStore::refreshTokenKey), std::nullopt);
    EXPECT_EQ(f.secrets->load(SessionStore::expiresAtKey), "0.0");
    EXPECT_TRUE(f.service.requests().empty());
}

// The signed-in account is what the last sign-in or profile named, kept with
// the session; a sign-in that names none leaves no earlier account behind.
// Each sign-in gets a local identifier of its own, kept with the session; a
// stored session without one gets one when asked.
// Only the user's own sign-out announces itself: a session the service
// refused just ends.
TEST(RiloAPIClientSession, TheAccountAndTheSignInIdComeWithTheSignInAndGoWithTheSession) {
    ClientFixture f;
    const auto approved = [](nlohmann::json user) {
        return ScriptedAnswer::json(200, {{"status", "approved"}, {"token", "access-1"}, {"user", std::move(user)}});
    };
    f.service.script(
        "GET", "/api/auth/device-code?code=C1",
        {approved({{"id", "user-a"}, {"email", "a@example.com"}}), approved({{"email", "b@example.com"}})});
    f.service.script("GET", "/api/auth/session", {ScriptedAnswer::json(200, {{"user", {{"id", "user-b"}}}})});
    int signedOut = 0;
    const auto watch =
        f.notifications.addObserver(rilo::wrenlySignedOut, [&](const platform::Notification&) { ++signedOut; });

    (void)f.client->pollDeviceCode("C1");
    EXPECT_EQ(f.client->accountId(), std::optional<std::string>("user-a"));
    EXPECT_EQ(f.secrets->load(SessionStore::accountKey), std::optional<std::string>("user-a"));
    const auto firstSignIn = f.client->signInId();
    ASSERT_TRUE(firstSignIn);
    EXPECT_EQ(f.secrets->load(SessionStore::signInKey), firstSignIn);
    EXPECT_NE(*firstSignIn, "access-1");
    (void)f.client->pollDeviceCode("C1");
    EXPECT_EQ(f.client->accountId(), std::nullopt) << "another sign-in, its account not named";
    const auto secondSignIn = f.client->signInId();
    ASSERT_TRUE(secondSignIn);
    EXPECT_NE(*secondSignIn, *firstSignIn);
    f.client->setAuthToken("access-1");
    EXPECT_EQ(f.client->getProfile().userId, "user-b");
    EXPECT_EQ(f.client->accountId(), std::optional<std::string>("user-b"));
    EXPECT_EQ(f.client->signInId(), secondSignIn) << "the profile is no new sign-in";
    EXPECT_FALSE(f.client->ensureSignInId());
    EXPECT_EQ(f.client->signInId(), secondSignIn);

    f.client->endSession();
    EXPECT_FALSE(f.client->isLoggedIn());
    EXPECT_EQ(f.client->accountId(), std::nullopt);
    EXPECT_EQ(f.secrets->load(SessionStore::accountKey), std::nullopt);
    EXPECT_EQ(f.client->signInId(), std::nullopt);
    EXPECT_EQ(f.secrets->load(SessionStore::signInKey), std::nullopt);

    // A session stored before sign-ins had identifiers gets one, once.
    f.client->setAuthToken("access-1");
    EXPECT_TRUE(f.client->ensureSignInId());
    const auto madeLater = f.client->signInId();
    ASSERT_TRUE(madeLater);
    EXPECT_EQ(f.secrets->load(SessionStore::signInKey), madeLater);
    EXPECT_FALSE(f.client->ensureSignInId());
    EXPECT_EQ(f.client->signInId(), madeLater);
    EXPECT_EQ(signedOut, 0);
    f.client->logout();
    EXPECT_EQ(signedOut, 1);
}
