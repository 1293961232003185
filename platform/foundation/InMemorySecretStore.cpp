// Secrets kept in the process only: for tests and for sessions without a
// Secret Service.
#include "platform/foundation/SecretStore.h"

namespace platform {

std::optional<std::string> InMemorySecretStore::load(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(key);
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
}

void InMemorySecretStore::save(const std::string& key, const std::string& secret) {
    std::lock_guard lock(mutex_);
    secrets_[key] = secret;
}

void InMemorySecretStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    secrets_.erase(key);
}

}  // namespace platform
