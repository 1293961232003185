// The session kept in the Secret Service: values, expiry text, and the
// in-memory copy that spares a D-Bus call per "signed in?" question.
#include <gtest/gtest.h>

#include <memory>

#include "service/SessionStore.h"

using namespace rilo;

namespace {

// Counts loads so that tests can see the store answer from memory.
class CountingSecretStore final : public platform::SecretStore {
public:
    std::optional<std::string> load(const std::string& key) override {
        ++loads;
        if (key == failReadsOf) throw platform::SecretStoreError("Secret Service lookup failed: locked");
        return inner.load(key);
    }
    void save(const std::string& key, const std::string& secret) override {
        if (failWrites) throw platform::SecretStoreError("locked");
        inner.save(key, secret);
    }
    void remove(const std::string& key) override { inner.remove(key); }
    bool persistent() const override { return !unreachable; }
    std::string unreachableBecause() const override { return unreachable ? "Secret Service unreachable: gone" : ""; }

    platform::InMemorySecretStore inner;
    int loads = 0;
    bool failWrites = false;
    std::optional<std::string> failReadsOf;  // a key whose load throws
    bool unreachable = false;
};

}  // namespace

TEST(SessionStore, KeepsEachValueUnderItsKeyAndReadsFromMemoryOnceLoaded) {
    auto secrets = std::make_shared<CountingSecretStore>();
    secrets->inner.save(SessionStore::tokenKey, "access-1");
    SessionStore store(secrets);

    EXPECT_TRUE(store.isLoggedIn());
    EXPECT_EQ(store.authToken(), "access-1");
    EXPECT_EQ(store.refreshToken(), std::nullopt);
    EXPECT_EQ(store.tokenExpiresAt(), 0);
    const int loadsAfterFirstUse = secrets->loads;
    for (int i = 0; i < 10; ++i) (void)store.isLoggedIn();
    EXPECT_EQ(secrets->loads, loadsAfterFirstUse);

    store.setRefreshToken("refresh-1");
    store.setTokenExpiresAt(1700000000);
    EXPECT_EQ(secrets->inner.load(SessionStore::refreshTokenKey), "refresh-1");
    EXPECT_EQ(secrets->inner.load(SessionStore::expiresAtKey), "1700000000.0");

    store.setAuthToken(std::nullopt);
    EXPECT_FALSE(store.isLoggedIn());
    EXPECT_EQ(secrets->inner.load(SessionStore::tokenKey), std::nullopt);

    // A new store (a new launch) sees what was written.
    SessionStore relaunched(secrets);
    EXPECT_EQ(relaunched.refreshToken(), "refresh-1");
    EXPECT_EQ(relaunched.tokenExpiresAt(), 1700000000);
}

TEST(SessionStore, EmptyTokenCountsAsSignedIn) {
    SessionStore store(std::make_shared<platform::InMemorySecretStore>());
    store.setAuthToken(std::string());
    EXPECT_TRUE(store.isLoggedIn());
}

TEST(SessionStore, ExpiryThatIsNotANumberReadsAsZero) {
    auto secrets = std::make_shared<platform::InMemorySecretStore>();
    secrets->save(SessionStore::expiresAtKey, "soon");
    EXPECT_EQ(SessionStore(secrets).tokenExpiresAt(), 0);
}

TEST(SessionStore, FailedWriteKeepsTheValueForThisProcess) {
    auto secrets = std::make_shared<CountingSecretStore>();
    secrets->failWrites = true;
    SessionStore store(secrets);
    store.setAuthToken("access-2");
    EXPECT_EQ(store.authToken(), "access-2");
    EXPECT_EQ(secrets->inner.load(SessionStore::tokenKey), std::nullopt);
}

// The start tells the user what kept the stored sign-in from being read.
TEST(SessionStore, SaysWhatKeptTheStoredSessionFromBeingRead) {
    auto secrets = std::make_shared<CountingSecretStore>();
    secrets->inner.save(SessionStore::tokenKey, "access-1");
    EXPECT_EQ(SessionStore(secrets).readFailure(), std::nullopt);

    secrets->failReadsOf = SessionStore::refreshTokenKey;
    SessionStore failing(secrets);
    EXPECT_EQ(failing.readFailure(), "Secret Service lookup failed: locked");
    EXPECT_EQ(failing.authToken(), "access-1") << "what could be read is kept";

    secrets->failReadsOf.reset();
    secrets->unreachable = true;
    EXPECT_EQ(SessionStore(secrets).readFailure(), "Secret Service unreachable: gone");
}

TEST(ExpiryText, ShortestRoundTripTextWithAFractionalPart) {
    const std::pair<double, const char*> cases[] = {
        {1700000000, "1700000000.0"}, {1700000000.5, "1700000000.5"}, {12.25, "12.25"}, {0, "0.0"}, {0.1, "0.1"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(expiryText(value), text);
        EXPECT_EQ(parseExpiryText(text), value);
    }
    for (const char* bad : {"", "12s", " 12", "abc"}) EXPECT_EQ(parseExpiryText(bad), std::nullopt) << bad;
}
