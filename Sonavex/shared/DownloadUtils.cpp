// Listing, downloading and clearing of model repositories. Listings are
// outside input: their paths are checked before anything is written, a file
// reaches the cache only with the length the listing gives it, and one whose
// listing names a SHA-256 only when its bytes match it.
#include "Sonavex/shared/DownloadUtils.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/HubListing.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/ModelHub.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/shared/ModelRegistry.h"
#include "Sonavex/shared/SystemInfo.h"
#include "platform/foundation/CancellationError.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf8.h"

namespace fs = std::filesystem;

namespace sonavex {

namespace {

// Deeper than any real repository; stops a listing that never ends.
constexpr int kMaximumListingDepth = 32;
constexpr std::size_t kSnippetCharacters = 100;

const AppLogger& logger() {
    return DownloadUtils::logger();
}

std::string describe(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
    }
    return "unknown error";
}

// The first of the token variables that is set, even when it is empty.
std::optional<std::string> huggingFaceToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
        if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

platform::HttpRequest hubRequest(const std::string& url) {
    platform::HttpRequest request = DownloadUtils::sharedSession().makeRequest(url);
    request.timeoutSeconds = ModelHub::requestTimeoutSeconds;
    if (auto token = huggingFaceToken()) request.headers.emplace_back("Authorization", "Bearer " + *token);
    return request;
}

// Transfers cancelled by the stop token end like every other cancelled loop.
template <typename Action>
auto cancellable(Action&& action) {
    try {
        return action();
    } catch (const platform::NetError& error) {
        if (error.kind() == platform::NetError::Kind::cancelled) throw platform::CancellationError();
        throw;
    }
}

bool isRateLimitStatus(long status) {
    return status == 429 || status == 503;
}
bool isSuccessStatus(long status) {
    return status >= 200 && status <= 299;
}

std::string_view trimmedWhitespace(std::string_view text) {
    static constexpr std::string_view whitespace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

// The first `count` characters (not bytes) of valid UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// A hub that answers a listing with a web page is rate limiting or failing.
void validateJSONResponse(const std::string& body, const std::string& path) {
    if (!platform::isValidUTF8(body)) return;
    const std::string_view trimmed = trimmedWhitespace(body);
    std::string lower(trimmed);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (!trimmed.starts_with("<") && lower.find("<!doctype html") == std::string::npos) return;
    throw DownloadUtils::HuggingFaceDownloadError::htmlErrorResponse(path,
                                                                     firstCharacters(trimmed, kSnippetCharacters));
}

// Fetches one folder's listing and reads its items.
std::vector<ListingItem> fetchListing(Repo repo, const std::string& folder, bool rootWithoutSlash,
                                      const std::string& rateLimitMessage, const std::stop_token& stop) {
    const std::string encoded = platform::percentEncodePath(folder);
    const std::string treeRoot(ModelHub::treeMain);
    const std::string treePath = folder.empty() && rootWithoutSlash ? treeRoot : treeRoot + "/" + encoded;
    const std::string url = ModelRegistry::apiModels(remotePath(repo), treePath);
    const auto response = cancellable([&] { return DownloadUtils::sharedSession().perform(hubRequest(url), stop); });
    if (isRateLimitStatus(response.statusCode))
        throw DownloadUtils::HuggingFaceDownloadError::rateLimited(static_cast<int>(response.statusCode),
                                                                   rateLimitMessage);
    validateJSONResponse(response.body, folder);
    return readHubListing(response.body);
}

// Where a hub file goes inside `root`; refuses anything that would land
// outside it (a symbolic link inside the cache that points elsewhere).
fs::path destinationInside(const fs::path& root, const std::string& relative) {
    if (!isSafeHubPath(relative)) throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
    const fs::path destination = root / fs::path(relative);
    const fs::path canonicalRoot = fs::weakly_canonical(root);
    const fs::path canonicalParent = fs::weakly_canonical(destination.parent_path());
    const auto [rootEnd, ignored] =
        std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), canonicalParent.begin(), canonicalParent.end());
    if (rootEnd != canonicalRoot.end()) throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
    return destination;
}

bool somethingExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void createEmptyFile(const fs::path& path) noexcept {
    try {
        ::close(platform::createExclusiveFile(path));
    } catch (...) {
    }
}

// Fetches one hub file to `destination`, verifying it when the listing gave a
// checksum. Answers outside 200 to 299 become the hub errors.
void fetchFile(Repo repo, const ListedFile& file, const fs::path& destination,
               const std::function<void(std::int64_t, std::int64_t)>& onProgress, const std::stop_token& stop) {
    const std::string url = ModelRegistry::resolveModel(remotePath(repo), platform::percentEncodePath(file.path));
    platform::HttpResponse response;
    try {
        response = cancellable([&] {
            return DownloadUtils::sharedSession().download(hubRequest(url), destination, onProgress, stop, file.sha256,
                                                           file.expectedSize());
        });
    } catch (const platform::NetError& error) {
        using Kind = platform::NetError::Kind;
        if (error.kind() != Kind::checksumMismatch && error.kind() != Kind::sizeMismatch &&
            error.kind() != Kind::bodyTooLarge)
            throw;
        throw DownloadUtils::HuggingFaceDownloadError::downloadFailed(file.path, std::current_exception());
    }
    if (isRateLimitStatus(response.statusCode))
        throw DownloadUtils::HuggingFaceDownloadError::rateLimited(static_cast<int>(response.statusCode),
                                                                   "Rate limited while downloading " + file.path);
    if (!isSuccessStatus(response.statusCode))
        throw DownloadUtils::HuggingFaceDownloadError::downloadFailed(
            file.path, std::make_exception_ptr(DownloadUtils::HTTPStatusError(response.statusCode)));
}

bool startsWithAny(const std::string& path, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& prefix) { return path.starts_with(prefix); });
}

// Which listed files a repository download keeps and which folders it opens.
class ListingFilter {
public:
    ListingFilter(std::optional<std::string> subPath, const ModelNames::NameSet& required)
        : subPath_(std::move(subPath)) {
        for (const auto& name : required) prefixes_.push_back((subPath_ ? *subPath_ + "/" + name : name) + "/");
    }

    [[nodiscard]] bool keepsFile(const std::string& path) const {
        const bool matched = prefixes_.empty() || startsWithAny(path, prefixes_);
        if (!subPath_) return matched || path.ends_with(".json") || path.ends_with(".txt");
        return path.starts_with(*subPath_ + "/") &&
               (matched || path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin"));
    }

    [[nodiscard]] bool descendsInto(const std::string& path) const {
        if (subPath_ && (path == *subPath_ || path.starts_with(*subPath_ + "/"))) return true;
        if (!subPath_ && prefixes_.empty()) return true;
        return std::any_of(prefixes_.begin(), prefixes_.end(), [&](const std::string& prefix) {
            return path.starts_with(prefix) || prefix.starts_with(path + "/");
        });
    }

private:
    std::optional<std::string> subPath_;
    std::vector<std::string> prefixes_;
};

void listDirectory(Repo repo, const std::string& path, const ListingFilter& filter, std::vector<ListedFile>& files,
                   std::set<std::string>& visited, int depth, const std::stop_token& stop) {
    if (depth > kMaximumListingDepth || !visited.insert(path).second)
        throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
    platform::checkCancellation(stop);
    for (auto& item : fetchListing(repo, path, true, "Rate limited while listing files", stop)) {
        if (item.type == ListingItem::Type::directory) {
            if (filter.descendsInto(item.file.path))
                listDirectory(repo, item.file.path, filter, files, visited, depth + 1, stop);
        } else if (filter.keepsFile(item.file.path)) {
            files.push_back(std::move(item.file));
        }
    }
}

void listFiles(Repo repo, const std::string& path, std::vector<ListedFile>& files, std::set<std::string>& visited,
               int depth, const std::stop_token& stop) {
    if (depth > kMaximumListingDepth || !visited.insert(path).second)
        throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
    platform::checkCancellation(stop);
    for (auto& item : fetchListing(repo, path, false, "Rate limited while listing files in " + path, stop)) {
        if (item.type == ListingItem::Type::directory)
            listFiles(repo, item.file.path, files, visited, depth + 1, stop);
        else
            files.push_back(std::move(item.file));
    }
}

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Waits `seconds` unless the stop token is requested first.
void waitOrCancel(double seconds, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    wakeUp.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
    platform::checkCancellation(stop);
}

using ModelMap = std::map<std::string, platform::MLModel>;

ModelMap loadModelsAttempt(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                           platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                           const DownloadUtils::ProgressHandler& progressHandler, const std::stop_token& stop) {
    using Phase = DownloadUtils::DownloadPhase;
    using FileError = DownloadUtils::ModelFileError;
    SystemInfo::logOnce(logger());
    platform::createPrivateDirectories(directory);
    const fs::path folder = directory / folderName(repo);
    const ModelNames::NameSet required = ModelNames::getRequiredModelNames(repo, variant);
    const bool complete =
        std::all_of(required.begin(), required.end(), [&](const auto& name) { return somethingExists(folder / name); });
    if (!complete) {
        logger().info("Models not found in cache at " + folder.string());
        DownloadUtils::downloadRepo(repo, directory, variant, progressHandler, stop);
    } else {
        logger().info("Found " + folderName(repo) + " locally, no download needed");
        if (progressHandler) progressHandler({0.5, Phase::downloading(0, 0)});
    }

    const platform::MLModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    ModelMap models;
    const double count = static_cast<double>(modelNames.size());
    for (std::size_t k = 0; k < modelNames.size(); ++k) {
        platform::checkCancellation(stop);
        const std::string& name = modelNames[k];
        const fs::path model = folder / name;
        if (!somethingExists(model))
            throw FileError(FileError::Code::fileNoSuchFile, model, "Model file not found: " + name);
        if (!fs::is_directory(model))
            throw FileError(FileError::Code::fileReadCorruptFile, model, "Model path is not a directory: " + name);
        if (!somethingExists(model / "coremldata.bin")) {
            logger().error("Missing coremldata.bin in " + name);
            throw FileError(FileError::Code::fileReadCorruptFile, model / "coremldata.bin",
                            "Missing coremldata.bin in model: " + name);
        }
        if (progressHandler) progressHandler({0.5 + (static_cast<double>(k) / 2.0) / count, Phase::compiling(name)});
        const auto started = std::chrono::steady_clock::now();
        platform::MLModel loaded = platform::MLModel::load(model, configuration);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
        models.insert_or_assign(name, std::move(loaded));
        logger().info("Compiled model " + name + " in " + formatted("%.2f", elapsed.count()) +
                      " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler({1.0, Phase::compiling("")});
    return models;
}

}  // namespace

// Errors

DownloadUtils::HuggingFaceDownloadError DownloadUtils::HuggingFaceDownloadError::rateLimited(int statusCode,
                                                                                             std::string message) {
    HuggingFaceDownloadError error(Kind::rateLimited);
    error.statusCode_ = statusCode;
    error.message_ = std::move(message);
    error.description_ = "Hugging Face rate limit encountered: " + error.message_;
    return error;
}

DownloadUtils::HuggingFaceDownloadError DownloadUtils::HuggingFaceDownloadError::downloadFailed(
    std::string path, std::exception_ptr underlying) {
    HuggingFaceDownloadError error(Kind::downloadFailed);
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    error.description_ = "Failed to download " + error.path_ + ": " + describe(error.underlying_);
    return error;
}

DownloadUtils::HuggingFaceDownloadError DownloadUtils::HuggingFaceDownloadError::modelNotFound(std::string path) {
    HuggingFaceDownloadError error(Kind::modelNotFound);
    error.path_ = std::move(path);
    error.description_ = "Model file not found: " + error.path_;
    return error;
}

DownloadUtils::HuggingFaceDownloadError DownloadUtils::HuggingFaceDownloadError::htmlErrorResponse(
    std::string path, std::string snippet) {
    HuggingFaceDownloadError error(Kind::htmlErrorResponse);
    error.path_ = std::move(path);
    error.snippet_ = std::move(snippet);
    error.description_ = "HuggingFace returned HTML instead of JSON for " + error.path_ +
                         " (rate limit or server issue): " + error.snippet_;
    return error;
}

DownloadUtils::HuggingFaceDownloadError DownloadUtils::HuggingFaceDownloadError::invalidResponse() {
    HuggingFaceDownloadError error(Kind::invalidResponse);
    error.description_ = "Received an invalid response from Hugging Face.";
    return error;
}

DownloadUtils::HTTPStatusError::HTTPStatusError(long statusCode)
    : code_(statusCode),
      description_("The operation couldn't be completed. (HTTP error " + std::to_string(statusCode) + ".)") {}

DownloadUtils::ModelFileError::ModelFileError(Code code, fs::path path, std::string description)
    : code_(code), path_(std::move(path)), description_(std::move(description)) {}

// Session

const platform::HttpSession& DownloadUtils::sharedSession() {
    static const platform::HttpSession session([] {
        platform::HttpSessionConfiguration configuration;
        configuration.timeoutSeconds = DownloadConfig::defaultConfig().timeout;
        // Only the package's own proxy variables apply; none means direct.
        configuration.proxies = ModelRegistry::configureProxySettings().value_or(platform::ProxySettings{});
        return configuration;
    }());
    return session;
}

// Loading

const AppLogger& DownloadUtils::logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

std::map<std::string, platform::MLModel> DownloadUtils::loadModelsOnce(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
    const ProgressHandler& progressHandler, std::stop_token stop) {
    return loadModelsAttempt(repo, modelNames, directory, computeUnits, variant, progressHandler, stop);
}

std::map<std::string, platform::MLModel> DownloadUtils::loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
    const ProgressHandler& progressHandler, std::stop_token stop) {
    SystemInfo::logOnce(logger());
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        // A stopped load stays stopped: deleting and fetching everything
        // again is the recovery for a broken cache, not for a cancellation.
        if (stop.stop_requested()) throw;
        logger().warning("First load failed: " + describe(std::current_exception()));
    }
    logger().info("Deleting cache and re-downloading\u2026");
    std::error_code ignored;
    fs::remove_all(directory / folderName(repo), ignored);
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler, stop);
}

// Repository download

void DownloadUtils::downloadRepo(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                                 const ProgressHandler& progressHandler, std::stop_token stop) {
    downloadRepoInto(repo, directory / folderName(repo), variant, progressHandler, std::move(stop));
}

void DownloadUtils::downloadRepoInto(Repo repo, const fs::path& folder, const std::optional<std::string>& variant,
                                     const ProgressHandler& progressHandler, std::stop_token stop) {
    logger().info("Downloading " + folderName(repo) + " from HuggingFace...");
    platform::createPrivateDirectories(folder);
    const ModelNames::NameSet required = ModelNames::getRequiredModelNames(repo, variant);
    const std::optional<std::string> subFolder = subPath(repo);
    const ListingFilter filter(subFolder, required);

    if (progressHandler) progressHandler({0.0, DownloadPhase::listing()});
    std::vector<ListedFile> files;
    std::set<std::string> visited;
    listDirectory(repo, subFolder.value_or(""), filter, files, visited, 0, stop);
    logger().info("Found " + std::to_string(files.size()) + " files to download");

    // Every destination is checked before the first byte is written.
    std::vector<fs::path> destinations;
    for (const auto& file : files) {
        const std::string prefix = subFolder ? *subFolder + "/" : "";
        const std::string local =
            subFolder && file.path.starts_with(prefix) ? file.path.substr(prefix.size()) : file.path;
        destinations.push_back(destinationInside(folder, local));
    }

    std::int64_t totalBytes = 0;
    for (const auto& file : files) totalBytes += std::max<std::int64_t>(file.size, 0);
    std::int64_t bytesDone = 0;
    const auto count = static_cast<std::int64_t>(files.size());
    for (std::int64_t i = 0; i < count; ++i) {
        platform::checkCancellation(stop);
        const ListedFile& file = files[static_cast<std::size_t>(i)];
        const fs::path& destination = destinations[static_cast<std::size_t>(i)];
        if (somethingExists(destination)) {
            bytesDone += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        platform::createPrivateDirectories(destination.parent_path());
        if (file.isCertainlyEmpty()) {
            createEmptyFile(destination);
            continue;
        }
        std::function<void(std::int64_t, std::int64_t)> onBytes;
        if (progressHandler && totalBytes >= 1) {
            onBytes = [&, i](std::int64_t written, std::int64_t) {
                const double fraction =
                    std::min(0.5, (static_cast<double>(bytesDone + written) / 2.0) / static_cast<double>(totalBytes));
                progressHandler({fraction, DownloadPhase::downloading(i, count)});
            };
        }
        fetchFile(repo, file, destination, onBytes, stop);
        bytesDone += std::max<std::int64_t>(file.size, 0);
        if ((i + 1) % 10 == 0 || i + 1 == count)
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        if (progressHandler) {
            const double fraction = totalBytes >= 1
                                        ? (static_cast<double>(bytesDone) / 2.0) / static_cast<double>(totalBytes)
                                        : (static_cast<double>(i + 1) / 2.0) / static_cast<double>(count);
            progressHandler({fraction, DownloadPhase::downloading(i + 1, count)});
        }
    }

    for (const auto& name : required)
        if (!somethingExists(folder / name)) throw HuggingFaceDownloadError::modelNotFound(name);
    logger().info("Downloaded all required models for " + folderName(repo));
}

// Cache maintenance

void DownloadUtils::clearModelCache(Repo repo, const fs::path& directory) noexcept {
    std::error_code ignored;
    fs::remove_all(directory / folderName(repo), ignored);
}

void DownloadUtils::clearAllModelCaches() noexcept {
    std::error_code ignored;
    try {
        fs::remove_all(platform::applicationSupportDirectory() / "Sonavex" / "Models", ignored);
        fs::remove_all(platform::homeDirectory() / ".cache" / "sonavex" / "Models", ignored);
    } catch (...) {
    }
    logger().info("All model caches cleared");
}

// Single files

platform::HttpResponse DownloadUtils::fetchWithAuth(const std::string& url, std::stop_token stop) {
    return cancellable([&] { return sharedSession().perform(hubRequest(url), stop); });
}

std::string DownloadUtils::fetchHuggingFaceFile(const std::string& url, const std::string& description, int maxAttempts,
                                                double minBackoff, std::stop_token stop) {
    if (maxAttempts < 1) throw std::invalid_argument("fetchHuggingFaceFile needs at least one attempt");
    if (!std::isfinite(minBackoff) || minBackoff < 0)
        throw std::invalid_argument("fetchHuggingFaceFile needs a finite back-off of zero or more seconds");
    const platform::HttpRequest request = hubRequest(url);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            const auto response = cancellable([&] { return sharedSession().perform(request, stop); });
            if (isSuccessStatus(response.statusCode)) return response.body;
            if (isRateLimitStatus(response.statusCode))
                throw HuggingFaceDownloadError::rateLimited(static_cast<int>(response.statusCode),
                                                            "HTTP " + std::to_string(response.statusCode));
            throw HuggingFaceDownloadError::invalidResponse();
        } catch (const platform::CancellationError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt >= maxAttempts) std::rethrow_exception(failure);
        const double delay = minBackoff * std::pow(2.0, attempt - 1);
        logger().warning("Download attempt " + std::to_string(attempt) + " for " + description +
                         " failed: " + describe(failure) + ". Retrying in " + formatted("%.1f", delay) + "s.");
        waitOrCancel(delay, stop);
    }
}

void DownloadUtils::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& destination,
                                         std::stop_token stop) {
    std::vector<ListedFile> files;
    std::set<std::string> visited;
    listFiles(repo, subdirectory, files, visited, 0, stop);
    logger().info("Found " + std::to_string(files.size()) + " files in " + subdirectory);

    std::vector<fs::path> destinations;
    for (const auto& file : files) destinations.push_back(destinationInside(destination, file.path));

    const std::size_t count = files.size();
    for (std::size_t i = 0; i < count; ++i) {
        platform::checkCancellation(stop);
        const fs::path& target = destinations[i];
        if (somethingExists(target)) continue;
        platform::createPrivateDirectories(target.parent_path());
        if (files[i].isCertainlyEmpty()) {
            createEmptyFile(target);
            continue;
        }
        fetchFile(repo, files[i], target, {}, stop);
        if ((i + 1) % 5 == 0 || i + 1 == count)
            logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " " + subdirectory +
                          " files");
    }
    logger().info("Downloaded " + subdirectory + " from " + folderName(repo));
}

}  // namespace sonavex
