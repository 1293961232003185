// Where model files come from: the registry's base location (an override set
// by the host, "REGISTRY_URL", "MODEL_REGISTRY_URL", else the public hub), the
// URLs of listings and files for models and datasets, and the proxies that the
// package's download session uses, from "https_proxy" and "http_proxy".
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/Http.h"

namespace sonavex {

class ModelRegistryError : public std::exception {
public:
    enum class Kind { invalidURL };
    // "Invalid URL construction: " + the text that formed no URL.
    static ModelRegistryError invalidURL(std::string text);
    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ModelRegistryError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string description_;
};

class ModelRegistry {
public:
    using Error = ModelRegistryError;
    ModelRegistry() = delete;

    // The public hub, used when neither an override nor a variable names another.
    static constexpr std::string_view publicHubURL = "https://huggingface.co";

    // The override when set, else "REGISTRY_URL", else "MODEL_REGISTRY_URL"
    // (used as they are, even when empty), else the public hub. The
    // environment is read on every call.
    [[nodiscard]] static std::string baseURL();
    // Replaces the environment and the default for the rest of the process.
    static void setBaseURL(std::string url);

    // The texts are joined as they are: callers percent-encode their paths.
    // Each throws ModelRegistryError::invalidURL when the result is no URL.
    [[nodiscard]] static std::string apiModels(std::string_view repository, std::string_view path);
    [[nodiscard]] static std::string resolveModel(std::string_view repository, std::string_view path);
    [[nodiscard]] static std::string apiDatasets(std::string_view repository, std::string_view path);
    [[nodiscard]] static std::string resolveDataset(std::string_view repository, std::string_view path);
    // base + "/datasets/" + repository + "/resolve/main", without validation.
    [[nodiscard]] static std::string resolveDatasetBase(std::string_view repository);

    // The proxies named by "https_proxy" (for https) and "http_proxy" (for
    // http); none when neither gives a valid host and port. Values without a
    // host or an explicit port are logged and left out; user names and
    // passwords in them are never used nor logged.
    [[nodiscard]] static std::optional<platform::ProxySettings> configureProxySettings();
};

}  // namespace sonavex
