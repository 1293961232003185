// A model hub on 127.0.0.1 for tests and benchmarks: it serves repository
// listings as JSON and files under "resolve/main", from memory or from disk,
// records every request it receives, and plays scripted faults (error
// statuses, HTML pages, truncated or slow bodies, redirects) on chosen paths.
// Point "REGISTRY_URL" (or ModelRegistry's override) at baseURL(). Serving a
// generated model set (link WrenlyLocalHub):
//   testsupport::LocalHub hub;
//   hub.addFolder("Talvenor/parakeet-tdt-0.6b-v3-coreml", "",
//                 wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3"));
//   setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace testsupport {

// What the hub does instead of (or on top of) its normal answer to a path.
struct HubFault {
    std::optional<int> status;  // answer with this status and `body`
    std::string body;
    std::string contentType = "text/plain";
    std::optional<std::string> location;         // answer 302 to this URL
    std::optional<std::size_t> truncateAfter;    // declare the full length, send this many bytes, close
    bool withoutLength = false;                  // no Content-Length: the body ends where the connection does
    std::chrono::milliseconds delayPerChunk{0};  // pause before each 64 KiB of the body
    int times = -1;                              // how many requests it affects; -1 for all

    static HubFault withStatus(int status, std::string body = {}, std::string contentType = "text/plain");
    static HubFault htmlPage(std::string page, int status = 200);
    static HubFault truncated(std::size_t bytes);
    // Cut after `bytes` with no length announced, so only the listing can tell.
    static HubFault truncatedWithoutLength(std::size_t bytes);
    static HubFault slow(std::chrono::milliseconds delayPerChunk);
    static HubFault redirect(std::string location);
};

struct HubFileOptions {
    bool listSize = true;                    // give "size" in the listing
    bool withChecksum = true;                // give "lfs": {"oid": sha256, "size": n}
    std::optional<std::string> sha256;       // a checksum to list instead of the true one
    std::optional<std::int64_t> listedSize;  // a size to list instead of the true one
};

struct RecordedRequest {
    std::string method;
    std::string path;  // decoded
    std::vector<std::pair<std::string, std::string>> headers;
    [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
};

class LocalHub {
public:
    LocalHub();
    ~LocalHub();
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    // "http://127.0.0.1:<port>", without a trailing slash.
    [[nodiscard]] std::string baseURL() const;
    [[nodiscard]] int port() const { return port_; }

    // `repository` is "Owner/name"; `path` is relative to the repository root.
    void addFile(const std::string& repository, const std::string& path, std::string content,
                 HubFileOptions options = {});
    void addFileFromDisk(const std::string& repository, const std::string& path, const std::filesystem::path& file,
                         HubFileOptions options = {});
    // Every file below `folder`, published under `prefix` (+ "/" + relative path).
    void addFolder(const std::string& repository, const std::string& prefix, const std::filesystem::path& folder,
                   HubFileOptions options = {});
    void removeFile(const std::string& repository, const std::string& path);

    // Faults keyed by the decoded request path, for example
    // "/api/models/Owner/name/tree/main" or "/Owner/name/resolve/main/a.json".
    void addFault(const std::string& requestPath, HubFault fault);
    void clearFaults();

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t requestCount() const;
    void clearRequests();

    // For tests that need routes of their own (registered before any request).
    httplib::Server& server() { return server_; }

    static std::string listingPath(const std::string& repository, const std::string& folder = {});
    static std::string filePath(const std::string& repository, const std::string& path);

private:
    struct Entry {
        std::variant<std::string, std::filesystem::path> source;
        std::int64_t size = 0;
        std::string sha256;
        HubFileOptions options;
    };
    void serveListing(const httplib::Request& request, httplib::Response& response, const std::string& repository,
                      const std::string& folder);
    void serveFile(const httplib::Request& request, httplib::Response& response, const std::string& repository,
                   const std::string& path);
    std::optional<HubFault> takeFault(const std::string& path);
    void sendBody(httplib::Response& response, std::shared_ptr<const Entry> entry, std::string contentType,
                  const std::optional<HubFault>& fault);
    void sendText(httplib::Response& response, std::string text, std::string contentType,
                  const std::optional<HubFault>& fault);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::shared_ptr<const Entry>>> repositories_;
    std::vector<std::pair<std::string, HubFault>> faults_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace testsupport
