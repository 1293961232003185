// Where secrets live: access and refresh tokens, API keys. Never in the
// database, a settings file or a log. The desktop implementation talks to the
// Secret Service; the in-memory one serves tests and sessions without one.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret stored under `key`, or nothing.
    [[nodiscard]] virtual std::optional<std::string> load(const std::string& key) = 0;
    // Replaces the secret under `key`. Throws SecretStoreError on failure.
    virtual void save(const std::string& key, const std::string& secret) = 0;
    // Removes the secret under `key`; a missing key is fine.
    virtual void remove(const std::string& key) = 0;
    // True when secrets outlive the process.
    [[nodiscard]] virtual bool persistent() const = 0;
    // Why secrets do not outlive the process when this store stands in for a
    // Secret Service that could not be reached; empty otherwise.
    [[nodiscard]] virtual std::string unreachableBecause() const { return {}; }
};

class InMemorySecretStore final : public SecretStore {
public:
    std::optional<std::string> load(const std::string& key) override;
    void save(const std::string& key, const std::string& secret) override;
    void remove(const std::string& key) override;
    bool persistent() const override { return false; }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
};

// The Secret Service store when one answers on the session bus, else an
// in-memory store (the caller can tell by persistent(), and learn why from
// unreachableBecause()). The bus is first asked when the store is first used,
// from whichever thread uses it.
[[nodiscard]] std::unique_ptr<SecretStore> makeDesktopSecretStore(const std::string& application);

}  // namespace platform
