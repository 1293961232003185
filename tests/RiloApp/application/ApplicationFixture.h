// What every test of the built application starts from: the local web
// service answering sign-in refreshes and polish requests, the Secret
// Service cleared of any earlier session, and the ways to sign in, start
// `wrenly` and see it quit.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LocalWebService.h"
#include "WrenlyProcess.h"
#include "core/RiloConstants.h"
#include "platform/foundation/SecretStore.h"
#include "service/SessionStore.h"

namespace testsupport {

inline constexpr const char* fullyInitialized =
    "[Wrenly] App fully initialized — floating indicator + meeting panel active";
inline constexpr const char* polishedText = "Polished by the test service.";

class Application : public ::testing::Test {
protected:
    void SetUp() override {
        // The Secret Service is the session's: no test inherits another's sign-in.
        forgetSession();
        service.script("POST", "/api/auth/refresh",
                       {ScriptedAnswer::json(
                           200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 4102444800.0}})});
        service.script("POST", "/api/polish", {ScriptedAnswer::json(200, {{"polished", polishedText}})});
    }
    void TearDown() override { forgetSession(); }

    void forgetSession() {
        for (const char* key :
             {rilo::SessionStore::tokenKey, rilo::SessionStore::refreshTokenKey, rilo::SessionStore::expiresAtKey})
            secrets->remove(key);
    }
    void storeSession() {
        rilo::SessionStore session(secrets);
        session.setAuthToken("access-1");
        session.setRefreshToken("refresh-1");
        session.setTokenExpiresAt(4102444800.0);
    }
    WrenlyProcess::Options options(bool onboarded = false) { return {service.baseURL(), onboarded, true}; }
    static void expectQuitsWithStatusZero(WrenlyProcess& wrenly) {
        using namespace std::chrono_literals;
        const auto status = wrenly.waitForExit(20s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 0) << wrenly.standardError();
    }

    LocalWebService service;
    std::shared_ptr<platform::SecretStore> secrets =
        platform::makeDesktopSecretStore(std::string(rilo::RiloConstants::bundleIdentifier));
};

}  // namespace testsupport
