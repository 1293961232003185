// Account and device endpoints: password and device-code sign-in, the
// profile, and the once-per-launch device heartbeat.

#include "service/AnswerHandling.h"
#include "service/RiloAPIClient.h"
#include "service/SystemDescription.h"

#ifndef WRENLY_APP_VERSION
#define WRENLY_APP_VERSION "0.1.0"
#endif

namespace rilo {

using nlohmann::json;

AuthResponse RiloAPIClient::login(const std::string& email, const std::string& password, std::stop_token stop) {
    const auto answer = post("/api/auth/login", json{{"email", email}, {"password", password}}, false, stop);
    const auto object = answers::requireObject(answer.data);
    if (answer.status == 200) {
        if (auto token = stringMember(object, "token")) {
            session_.setAuthToken(*token);
            storeRefreshTokenAndExpiry(object);
            startRefreshTimer();
            const auto& user = answers::objectMember(object, "user");
            storeNewSignIn(user);
            return AuthResponse{*token, stringMember(user, "id").value_or(""),
                                stringMember(user, "email").value_or(email),
                                stringMember(user, "fullName").value_or(""), false};
        }
    }
    if (answer.status == 403) {
        const auto it = object.find("requiresVerification");
        if (it != object.end() && it->is_boolean() && it->get<bool>()) return AuthResponse{"", "", email, "", true};
    }
    answers::fail(answer.status, object, "Login failed", sessionSecrets());
}

AuthResponse RiloAPIClient::signup(const std::string& email, const std::string& password, const std::string& fullName,
                                   std::stop_token stop) {
    const auto answer =
        post("/api/auth/signup", json{{"email", email}, {"password", password}, {"fullName", fullName}}, false, stop);
    const auto object = answers::requireObject(answer.data);
    if (answer.status != 200 && answer.status != 201)
        answers::fail(answer.status, object, "Signup failed", sessionSecrets());
    const auto& user = answers::objectMember(object, "user");
    return AuthResponse{"", stringMember(user, "id").value_or(""), stringMember(user, "email").value_or(email),
                        stringMember(user, "fullName").value_or(fullName), true};
}

bool RiloAPIClient::verifyEmail(const std::string& code, const std::string& email, std::stop_token stop) {
    const auto answer = post("/api/auth/verify", json{{"code", code}, {"email", email}}, false, stop);
    if (answer.status == 200) return true;
    if (const auto object = answers::object(answer.data))
        if (auto error = stringMember(*object, "error"))
            throw RiloAPIError::serverError(answer.status, *error, sessionSecrets());
    return false;
}

void RiloAPIClient::resendVerification(const std::string& email, std::stop_token stop) {
    const auto answer = put("/api/auth/verify", json{{"email", email}}, stop);
    if (answer.status != 200) throw RiloAPIError::serverError(answer.status, "Failed to resend verification");
}

UserProfile RiloAPIClient::getProfile(std::stop_token stop) {
    const auto answer = get("/api/auth/session", stop);
    const auto object = answers::object(answer.data);
    if (answer.status != 200 || !object || !object->contains("user") || !(*object)["user"].is_object())
        throw RiloAPIError::serverError(answer.status, "Failed to fetch profile");
    const auto& user = (*object)["user"];
    if (const auto id = stringMember(user, "id"); id && !id->empty()) session_.setAccountId(*id);
    return UserProfile{stringMember(user, "id").value_or(""), stringMember(user, "email").value_or(""),
                       stringMember(user, "fullName").value_or("")};
}

DeviceCode RiloAPIClient::requestDeviceCode(std::stop_token stop) {
    const auto answer = post("/api/auth/device-code", json::object(), false, stop);
    const auto object = answers::requireObject(answer.data);
    const auto code = stringMember(object, "code");
    const auto verifyUrl = stringMember(object, "verifyUrl");
    if (answer.status != 200 || !code || !verifyUrl)
        answers::fail(answer.status, object, "Failed to get device code", sessionSecrets());
    return DeviceCode{*code, *verifyUrl, static_cast<long>(integerMember(object, "expiresIn").value_or(600))};
}

DevicePollResult RiloAPIClient::pollDeviceCode(const std::string& code, std::stop_token stop) {
    const auto answer = get("/api/auth/device-code?code=" + platform::percentEncodePathSegment(code), stop);
    const auto object = answers::requireObject(answer.data);
    const auto status = stringMember(object, "status").value_or("");
    if (status == "approved") {
        // Without an access token an approval cannot sign anyone in.
        const auto token = stringMember(object, "token");
        if (!token) throw RiloAPIError::invalidResponse();
        storeRefreshTokenAndExpiry(object);
        startRefreshTimer();
        const auto& user = answers::objectMember(object, "user");
        storeNewSignIn(user);
        return DevicePollResult{DevicePollResult::Status::approved, token, stringMember(user, "email"),
                                stringMember(user, "fullName")};
    }
    if (status == "expired") return DevicePollResult{DevicePollResult::Status::expired, {}, {}, {}};
    if (answer.status == 404 || answer.status == 410)
        return DevicePollResult{DevicePollResult::Status::expired, {}, {}, {}};
    return DevicePollResult{DevicePollResult::Status::pending, {}, {}, {}};
}

void RiloAPIClient::sendDeviceHeartbeat(std::stop_token stop) noexcept {
    try {
        if (!session_.authToken()) return;
        const json body{{"deviceName", deviceName()}, {"osVersion", osVersion()}, {"appVersion", WRENLY_APP_VERSION}};
        (void)post("/api/devices/heartbeat", body, true, stop);
    } catch (...) {
        // The heartbeat is informational; nothing depends on its answer.
    }
}

}  // namespace rilo
