// The speech package's one road from "load these models of that repository"
// to loaded models: a cache folder per hub repository, a completeness check
// against the catalogue, a file-by-file download of whatever is missing (with
// progress), the load of each compiled model and one recovery by deletion and
// re-download. Also the cache clearing and single-file fetching that sit
// beside it. Every operation blocks its calling thread; long ones take a stop
// token and end with platform::CancellationError when it is requested.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/Repo.h"
#include "platform/ml/MLModel.h"
#include "platform/net/HttpSession.h"

namespace sonavex {

class DownloadUtils {
public:
    DownloadUtils() = delete;

    struct DownloadPhase {
        enum class Kind { listing, downloading, compiling };
        Kind kind = Kind::listing;
        std::int64_t completedFiles = 0;  // downloading
        std::int64_t totalFiles = 0;      // downloading
        std::string modelName;            // compiling; empty marks the end of loading

        static DownloadPhase listing() { return {}; }
        static DownloadPhase downloading(std::int64_t completedFiles, std::int64_t totalFiles) {
            return {Kind::downloading, completedFiles, totalFiles, {}};
        }
        static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
        bool operator==(const DownloadPhase&) const = default;
    };

    // Downloading fills 0.0 to 0.5, loading 0.5 to 1.0.
    struct DownloadProgress {
        double fractionCompleted = 0;
        DownloadPhase phase;
        bool operator==(const DownloadProgress&) const = default;
    };

    // May be called from any thread.
    using ProgressHandler = std::function<void(const DownloadProgress&)>;

    struct DownloadConfig {
        double timeout = 1800;  // ModelHub::requestTimeoutSeconds
        static DownloadConfig defaultConfig() { return {}; }
    };

    // The hub's failures.
    class HuggingFaceDownloadError : public std::exception {
    public:
        enum class Kind { rateLimited, downloadFailed, modelNotFound, htmlErrorResponse, invalidResponse };
        static HuggingFaceDownloadError rateLimited(int statusCode, std::string message);
        static HuggingFaceDownloadError downloadFailed(std::string path, std::exception_ptr underlying);
        static HuggingFaceDownloadError modelNotFound(std::string path);
        static HuggingFaceDownloadError htmlErrorResponse(std::string path, std::string snippet);
        static HuggingFaceDownloadError invalidResponse();

        [[nodiscard]] Kind kind() const noexcept { return kind_; }
        [[nodiscard]] int statusCode() const noexcept { return statusCode_; }
        [[nodiscard]] const std::string& message() const noexcept { return message_; }
        [[nodiscard]] const std::string& path() const noexcept { return path_; }
        [[nodiscard]] const std::string& snippet() const noexcept { return snippet_; }
        [[nodiscard]] std::exception_ptr underlying() const noexcept { return underlying_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        explicit HuggingFaceDownloadError(Kind kind) : kind_(kind) {}
        Kind kind_;
        int statusCode_ = 0;
        std::string message_;
        std::string path_;
        std::string snippet_;
        std::exception_ptr underlying_;
        std::string description_;
    };

    // An answer outside 200 to 299 that has no meaning of its own: the error
    // of domain "HTTP" whose code is the status.
    class HTTPStatusError : public std::exception {
    public:
        explicit HTTPStatusError(long statusCode);
        [[nodiscard]] static constexpr const char* domain() noexcept { return "HTTP"; }
        [[nodiscard]] long code() const noexcept { return code_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        long code_;
        std::string description_;
    };

    // A model folder that cannot be loaded as it stands.
    class ModelFileError : public std::exception {
    public:
        enum class Code { fileNoSuchFile, fileReadCorruptFile };
        ModelFileError(Code code, std::filesystem::path path, std::string description);
        [[nodiscard]] Code code() const noexcept { return code_; }
        [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        Code code_;
        std::filesystem::path path_;
        std::string description_;
    };

    // Loads the named compiled models of the repository from its cache folder
    // in `directory`, downloading the repository first when the cache lacks a
    // required file. When that fails, the repository folder is deleted and
    // everything is tried once more; a cancelled load is not retried. Returns
    // the models by name.
    static std::map<std::string, platform::MLModel> loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                               const std::filesystem::path& directory,
                                                               platform::MLComputeUnits computeUnits,
                                                               const std::optional<std::string>& variant = std::nullopt,
                                                               const ProgressHandler& progressHandler = {},
                                                               std::stop_token stop = {});

    // One attempt of loadModels, without the recovery: components that make
    // their own attempts and retry (the voice-activity detector) call it.
    static std::map<std::string, platform::MLModel> loadModelsOnce(
        Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
        platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // The downloader's logger, category "DownloadUtils"; loaders that make
    // their own attempts log the host summary through it.
    static const AppLogger& logger();

    // Makes directory/folderName(repo) hold every file the catalogue requires
    // for the repository and variant; files already there are kept, so an
    // interrupted download resumes file by file.
    static void downloadRepo(Repo repo, const std::filesystem::path& directory,
                             const std::optional<std::string>& variant, const ProgressHandler& progressHandler = {},
                             std::stop_token stop = {});
    // The same into `folder` itself, for callers that keep a set outside the
    // models folder.
    static void downloadRepoInto(Repo repo, const std::filesystem::path& folder,
                                 const std::optional<std::string>& variant, const ProgressHandler& progressHandler = {},
                                 std::stop_token stop = {});

    // The session every hub request goes through: time-out 1800 s and the
    // proxies of ModelRegistry::configureProxySettings(), read once.
    static const platform::HttpSession& sharedSession();

    // Removes directory/folderName(repo); never fails.
    static void clearModelCache(Repo repo, const std::filesystem::path& directory) noexcept;
    // Removes both model cache roots; never fails.
    static void clearAllModelCaches() noexcept;

    // One authorised GET; the status is the caller's to judge.
    static platform::HttpResponse fetchWithAuth(const std::string& url, std::stop_token stop = {});
    // A GET with up to maxAttempts attempts, waiting minBackoff seconds before
    // the second, twice that before the third, and so on. Returns the body of
    // the first answer in 200 to 299. Throws std::invalid_argument for
    // maxAttempts below 1 or a back-off that is negative or not finite.
    static std::string fetchHuggingFaceFile(const std::string& url, const std::string& description, int maxAttempts,
                                            double minBackoff, std::stop_token stop = {});
    // Every file below `subdirectory` of the repository, stored under
    // destination/subdirectory/...; files already there are kept.
    static void downloadSubdirectory(Repo repo, const std::string& subdirectory,
                                     const std::filesystem::path& destination, std::stop_token stop = {});
};

}  // namespace sonavex
