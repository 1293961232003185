// Session values kept in the Secret Service and mirrored in memory.
#include "service/SessionStore.h"

#include <charconv>

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Uuid.h"

namespace rilo {

namespace {

void logStoreFailure(const char* what, const char* key, const std::exception& error) {
    // The key names the slot; the secret itself is never logged.
    platform::systemLog("ai.getwrenly.wrenly", "SessionStore", platform::LogLevel::error,
                        std::string(what) + " " + key + " failed: " + error.what());
}

// `failure` keeps the first failure's text.
std::optional<std::string> loadOrNothing(platform::SecretStore& secrets, const char* key,
                                         std::optional<std::string>& failure) {
    try {
        return secrets.load(key);
    } catch (const std::exception& error) {
        logStoreFailure("Reading", key, error);
        if (!failure) failure = error.what();
        return std::nullopt;
    }
}

}  // namespace

std::string expiryText(double secondsSince1970) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, secondsSince1970, std::chars_format::fixed);
    if (ec != std::errc()) return "0.0";
    std::string text(buffer, end);
    if (text.find_first_of(".ni") == std::string::npos) text += ".0";
    return text;
}

std::optional<double> parseExpiryText(const std::string& text) {
    double value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || text.empty()) return std::nullopt;
    return value;
}

SessionStore::SessionStore(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}

SessionStore::Values& SessionStore::loaded() {
    if (!values_) {
        std::optional<std::string> failure;
        values_ =
            Values{loadOrNothing(*secrets_, tokenKey, failure), loadOrNothing(*secrets_, refreshTokenKey, failure),
                   loadOrNothing(*secrets_, expiresAtKey, failure), loadOrNothing(*secrets_, accountKey, failure),
                   loadOrNothing(*secrets_, signInKey, failure)};
        if (!failure) {
            std::string unreachable = secrets_->unreachableBecause();
            if (!unreachable.empty()) failure = std::move(unreachable);
        }
        readFailure_ = std::move(failure);
    }
    return *values_;
}

void SessionStore::write(const char* key, const std::optional<std::string>& value) {
    // A failed write keeps the value for this process; the next launch signs in again.
    try {
        if (value)
            secrets_->save(key, *value);
        else
            secrets_->remove(key);
    } catch (const std::exception& error) {
        logStoreFailure("Writing", key, error);
    }
}

std::optional<std::string> SessionStore::authToken() {
    std::lock_guard lock(mutex_);
    return loaded().token;
}

void SessionStore::setAuthToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    loaded().token = token;
    write(tokenKey, token);
}

std::optional<std::string> SessionStore::refreshToken() {
    std::lock_guard lock(mutex_);
    return loaded().refresh;
}

void SessionStore::setRefreshToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    loaded().refresh = token;
    write(refreshTokenKey, token);
}

double SessionStore::tokenExpiresAt() {
    std::lock_guard lock(mutex_);
    const auto& text = loaded().expiresAt;
    if (!text) return 0;
    return parseExpiryText(*text).value_or(0);
}

void SessionStore::setTokenExpiresAt(double secondsSince1970) {
    std::lock_guard lock(mutex_);
    loaded().expiresAt = expiryText(secondsSince1970);
    write(expiresAtKey, loaded().expiresAt);
}

std::optional<std::string> SessionStore::accountId() {
    std::lock_guard lock(mutex_);
    return loaded().account;
}

void SessionStore::setAccountId(std::optional<std::string> account) {
    std::lock_guard lock(mutex_);
    if (loaded().account == account) return;
    loaded().account = account;
    write(accountKey, account);
}

std::optional<std::string> SessionStore::signInId() {
    std::lock_guard lock(mutex_);
    return loaded().signIn;
}

void SessionStore::setSignInId(std::optional<std::string> signIn) {
    std::lock_guard lock(mutex_);
    if (loaded().signIn == signIn) return;
    loaded().signIn = signIn;
    write(signInKey, signIn);
}

std::string SessionStore::makeSignInId() {
    std::string signIn = platform::Uuid::random().uuidString();
    setSignInId(signIn);
    return signIn;
}

bool SessionStore::isLoggedIn() {
    std::lock_guard lock(mutex_);
    return loaded().token.has_value();
}

std::optional<std::string> SessionStore::readFailure() {
    std::lock_guard lock(mutex_);
    (void)loaded();
    return readFailure_;
}

}  // namespace rilo
