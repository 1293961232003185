// Asset downloads. A `file` transfer receives a private temporary file in the
// destination's folder, which is removed at once when the transfer fails.
#include "Sonavex/shared/AssetDownloader.h"

#include "Sonavex/shared/FileReplacement.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"

namespace fs = std::filesystem;

namespace sonavex {

namespace {

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

// Removes the temporary file of a transfer unless the mover took it away.
class TransferLeftover {
public:
    explicit TransferLeftover(fs::path path) : path_(std::move(path)) {}
    ~TransferLeftover() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    TransferLeftover(const TransferLeftover&) = delete;
    TransferLeftover& operator=(const TransferLeftover&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

AssetDownloader::Error::Error(std::string description, int statusCode)
    : description_(std::move(description)),
      statusCode_(statusCode),
      text_("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description_) {}

AssetDownloader::Error AssetDownloader::Error::invalidResponse(std::string description, int statusCode) {
    return Error(std::move(description), statusCode);
}

void AssetDownloader::defaultDataWriter(const std::string& bytes, const fs::path& destination) {
    replaceFileContents(bytes, destination);
}

void AssetDownloader::defaultFileMover(const fs::path& temporaryFile, const fs::path& destination) {
    if (fs::exists(fs::symlink_status(destination))) fs::remove(destination);
    fs::rename(temporaryFile, destination);
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const platform::HttpSession& session,
                                 const AppLogger& logger, std::stop_token stop) {
    const fs::path& destination = descriptor.destinationURL;
    if (descriptor.skipIfExists && fs::exists(destination)) return destination;
    if (destination.has_parent_path()) platform::createPrivateDirectories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    platform::HttpRequest request = session.makeRequest(descriptor.remoteURL);
    if (descriptor.transferMode.kind() == TransferMode::Kind::data) {
        const auto response = session.perform(std::move(request), stop);
        if (!isSuccess(response.statusCode))
            throw Error::invalidResponse(descriptor.description, static_cast<int>(response.statusCode));
        descriptor.transferMode.writer()(response.body, destination);
    } else {
        const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
        const TransferLeftover temporary(folder / (".asset-" + platform::Uuid().uuidString() + ".download"));
        const auto response = session.download(std::move(request), temporary.path(), {}, stop);
        if (!isSuccess(response.statusCode))
            throw Error::invalidResponse(descriptor.description, static_cast<int>(response.statusCode));
        descriptor.transferMode.mover()(temporary.path(), destination);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                       const platform::HttpSession& session, const AppLogger& logger,
                                       std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + platform::redactedURL(url));
    const auto response = session.perform(session.makeRequest(url), stop);
    if (!isSuccess(response.statusCode))
        throw Error::invalidResponse(description, static_cast<int>(response.statusCode));
    return response.body;
}

}  // namespace sonavex
