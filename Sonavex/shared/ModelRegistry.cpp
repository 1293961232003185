// The registry's location and URL forms. The override is guarded by a mutex
// so that a host may set it while a download on another thread reads it.
#include "Sonavex/shared/ModelRegistry.h"

#include <cstdlib>
#include <mutex>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

namespace {

std::mutex& overrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& customBaseURL() {
    static std::optional<std::string> value;
    return value;
}

const AppLogger& logger() {
    static const AppLogger instance("ModelRegistry");
    return instance;
}

std::optional<std::string> environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

std::string validated(std::string url) {
    if (!platform::parseURL(url)) throw ModelRegistryError::invalidURL(std::move(url));
    return url;
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string result;
    for (const auto part : parts) result += part;
    return result;
}

// One proxy variable's endpoint; the scheme of its value is not examined.
std::optional<platform::ProxyEndpoint> proxyEndpoint(const std::string& value, std::string_view schemeWord) {
    const auto parts = platform::parseURL(value);
    if (!parts || parts->host.empty() || !parts->port) {
        logger().warning(joined({"Invalid ", schemeWord, " proxy URL: ", platform::redactedURL(value)}));
        return std::nullopt;
    }
    std::string host = parts->host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    logger().info(joined({"Configured ", schemeWord, " proxy: ", parts->host, ":", std::to_string(*parts->port)}));
    return platform::ProxyEndpoint{host, *parts->port};
}

}  // namespace

ModelRegistryError::ModelRegistryError(Kind kind, std::string text)
    : kind_(kind), text_(std::move(text)), description_("Invalid URL construction: " + text_) {}

ModelRegistryError ModelRegistryError::invalidURL(std::string text) {
    return ModelRegistryError(Kind::invalidURL, std::move(text));
}

std::string ModelRegistry::baseURL() {
    {
        std::lock_guard lock(overrideMutex());
        if (customBaseURL()) return *customBaseURL();
    }
    if (auto value = environment("REGISTRY_URL")) return *value;
    if (auto value = environment("MODEL_REGISTRY_URL")) return *value;
    return std::string(publicHubURL);
}

void ModelRegistry::setBaseURL(std::string url) {
    std::lock_guard lock(overrideMutex());
    customBaseURL() = std::move(url);
}

std::string ModelRegistry::apiModels(std::string_view repository, std::string_view path) {
    return validated(joined({baseURL(), "/api/models/", repository, "/", path}));
}

std::string ModelRegistry::resolveModel(std::string_view repository, std::string_view path) {
    return validated(joined({baseURL(), "/", repository, "/resolve/main/", path}));
}

std::string ModelRegistry::apiDatasets(std::string_view repository, std::string_view path) {
    return validated(joined({baseURL(), "/api/datasets/", repository, "/", path}));
}

std::string ModelRegistry::resolveDataset(std::string_view repository, std::string_view path) {
    return validated(joined({baseURL(), "/datasets/", repository, "/resolve/main/", path}));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view repository) {
    return joined({baseURL(), "/datasets/", repository, "/resolve/main"});
}

std::optional<platform::ProxySettings> ModelRegistry::configureProxySettings() {
    platform::ProxySettings settings;
    if (auto value = environment("https_proxy")) settings.https = proxyEndpoint(*value, "HTTPS");
    if (auto value = environment("http_proxy")) settings.http = proxyEndpoint(*value, "HTTP");
    if (!settings.http && !settings.https) return std::nullopt;
    return settings;
}

}  // namespace sonavex
