// The signed-in session: access token, refresh token, the access token's
// expiry, and the account the tokens belong to as the web service names it
// (an identifier, not a secret, kept beside them so that it goes with them), and the sign-in's own local identifier (a
// random value made at sign-in, also no secret, that tells one sign-in from the next even while the account is
// unknown). They live in the desktop's Secret Service, one secret each, so that a sign-in survives restarts without a
// token ever touching a file. The store reads the Secret Service once and then answers from memory, because "signed
// in?" is asked before every action; every change is written through.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/SecretStore.h"

namespace rilo {

class SessionStore {
public:
    static constexpr const char* tokenKey = "com.getwrenly.wrenly.auth.token";
    static constexpr const char* refreshTokenKey = "com.getwrenly.wrenly.auth.refresh";
    static constexpr const char* expiresAtKey = "com.getwrenly.wrenly.auth.expiresAt";
    static constexpr const char* accountKey = "com.getwrenly.wrenly.auth.account";
    static constexpr const char* signInKey = "com.getwrenly.wrenly.auth.signIn";

    explicit SessionStore(std::shared_ptr<platform::SecretStore> secrets);

    [[nodiscard]] std::optional<std::string> authToken();
    // A value stores it; nullopt removes it.
    void setAuthToken(std::optional<std::string> token);
    [[nodiscard]] std::optional<std::string> refreshToken();
    void setRefreshToken(std::optional<std::string> token);
    // Seconds since 1970; 0 when none is stored or the stored text is not a number.
    [[nodiscard]] double tokenExpiresAt();
    void setTokenExpiresAt(double secondsSince1970);
    // The signed-in account's identifier; nullopt when it is not known.
    [[nodiscard]] std::optional<std::string> accountId();
    void setAccountId(std::optional<std::string> account);
    // This sign-in's local identifier; nullopt when the session has none.
    [[nodiscard]] std::optional<std::string> signInId();
    void setSignInId(std::optional<std::string> signIn);
    // Stores a new random identifier and returns it.
    std::string makeSignInId();
    // True when an access token is stored, whatever its expiry.
    [[nodiscard]] bool isLoggedIn();
    // What kept the stored session from being read (the Secret Service could
    // not be reached, or a lookup failed), reading it first if need be;
    // nothing when it was read.
    [[nodiscard]] std::optional<std::string> readFailure();
    // Whether the session outlives the process (false without a Secret Service).
    [[nodiscard]] bool persistent() const { return secrets_->persistent(); }

private:
    struct Values {
        std::optional<std::string> token;
        std::optional<std::string> refresh;
        std::optional<std::string> expiresAt;
        std::optional<std::string> account;
        std::optional<std::string> signIn;
    };
    Values& loaded();  // call with mutex_ held
    void write(const char* key, const std::optional<std::string>& value);

    std::shared_ptr<platform::SecretStore> secrets_;
    std::mutex mutex_;
    std::optional<Values> values_;
    std::optional<std::string> readFailure_;
};

// The expiry as stored: the shortest decimal text that reads back to the same
// value, always with a fractional part ("1700000000.0", "12.25").
[[nodiscard]] std::string expiryText(double secondsSince1970);
// The stored expiry text as a number; nullopt when it is not one.
[[nodiscard]] std::optional<double> parseExpiryText(const std::string& text);

}  // namespace rilo
