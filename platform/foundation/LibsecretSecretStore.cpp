// Secrets in the desktop's Secret Service (gnome-keyring and friends), through
// libsecret's synchronous calls; each item is keyed by application and name.
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/SecretStore.h"

namespace platform {

namespace {

const SecretSchema* secretSchema() {
    static const SecretSchema schema = {"ai.getwrenly.wrenly.Secret",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

class LibsecretSecretStore final : public SecretStore {
public:
    explicit LibsecretSecretStore(std::string application) : application_(std::move(application)) {}

    std::optional<std::string> load(const std::string& key) override {
        GError* raw = nullptr;
        gchar* value = secret_password_lookup_sync(secretSchema(), nullptr, &raw, "application", application_.c_str(),
                                                   "key", key.c_str(), nullptr);
        GErrorPtr error(raw);
        if (error) throw SecretStoreError(std::string("Secret Service lookup failed: ") + error->message);
        if (value == nullptr) return std::nullopt;
        std::string secret(value);
        secret_password_free(value);
        return secret;
    }

    void save(const std::string& key, const std::string& secret) override {
        GError* raw = nullptr;
        const std::string label = application_ + " " + key;
        secret_password_store_sync(secretSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &raw, "application", application_.c_str(), "key", key.c_str(), nullptr);
        GErrorPtr error(raw);
        if (error) throw SecretStoreError(std::string("Secret Service store failed: ") + error->message);
    }

    void remove(const std::string& key) override {
        GError* raw = nullptr;
        secret_password_clear_sync(secretSchema(), nullptr, &raw, "application", application_.c_str(), "key",
                                   key.c_str(), nullptr);
        GErrorPtr error(raw);
        if (error) throw SecretStoreError(std::string("Secret Service remove failed: ") + error->message);
    }

    bool persistent() const override { return true; }

private:
    std::string application_;
};

// Nothing when the Secret Service answers, else what went wrong.
std::optional<std::string> secretServiceProblem() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    GErrorPtr error(raw);
    if (service == nullptr) return std::string(error ? error->message : "no answer");
    g_object_unref(service);
    return std::nullopt;
}

// Asks for the Secret Service only when a secret is first wanted: reaching it
// takes round trips on the session bus, which a start-up that reads no secret
// yet (or reads them on another thread) should not wait for.
class DesktopSecretStore final : public SecretStore {
public:
    explicit DesktopSecretStore(std::string application) : application_(std::move(application)) {}

    std::optional<std::string> load(const std::string& key) override { return resolved().load(key); }
    void save(const std::string& key, const std::string& secret) override { resolved().save(key, secret); }
    void remove(const std::string& key) override { resolved().remove(key); }
    bool persistent() const override { return resolved().persistent(); }
    std::string unreachableBecause() const override {
        (void)resolved();
        return unreachableBecause_;
    }

private:
    SecretStore& resolved() const {
        std::call_once(resolve_, [this] {
            const auto problem = secretServiceProblem();
            if (!problem) {
                store_ = std::make_unique<LibsecretSecretStore>(application_);
                return;
            }
            systemLog(application_, "SecretStore", LogLevel::warning,
                      "No Secret Service is running; secrets last only as long as this process: " + *problem);
            unreachableBecause_ = "Secret Service unreachable: " + *problem;
            store_ = std::make_unique<InMemorySecretStore>();
        });
        return *store_;
    }

    std::string application_;
    mutable std::once_flag resolve_;
    mutable std::unique_ptr<SecretStore> store_;
    mutable std::string unreachableBecause_;
};

}  // namespace

std::unique_ptr<SecretStore> makeDesktopSecretStore(const std::string& application) {
    return std::make_unique<DesktopSecretStore>(application);
}

}  // namespace platform
