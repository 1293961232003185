// Single auxiliary files of the speech synthesisers (a lexicon, a vocabulary,
// a voice embedding): found on disk or fetched over HTTP through the caller's
// session and stored by the caller's chosen transfer.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "Sonavex/shared/AppLogger.h"
#include "platform/net/HttpSession.h"

namespace sonavex {

class AssetDownloader {
public:
    AssetDownloader() = delete;

    // Stores downloaded bytes at the destination.
    using DataWriter = std::function<void(const std::string& bytes, const std::filesystem::path& destination)>;
    // Moves the downloaded temporary file to the destination.
    using FileMover =
        std::function<void(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination)>;

    // How the downloaded bytes reach the destination; the callables may be
    // called from any thread and may throw.
    class TransferMode {
    public:
        enum class Kind { data, file };
        static TransferMode data(DataWriter writer) { return TransferMode(Kind::data, std::move(writer), {}); }
        static TransferMode file(FileMover mover) { return TransferMode(Kind::file, {}, std::move(mover)); }
        [[nodiscard]] Kind kind() const noexcept { return kind_; }
        [[nodiscard]] const DataWriter& writer() const noexcept { return writer_; }
        [[nodiscard]] const FileMover& mover() const noexcept { return mover_; }

    private:
        TransferMode(Kind kind, DataWriter writer, FileMover mover)
            : kind_(kind), writer_(std::move(writer)), mover_(std::move(mover)) {}
        Kind kind_;
        DataWriter writer_;
        FileMover mover_;
    };

    struct Descriptor {
        Descriptor(std::string description, std::string remoteURL, std::filesystem::path destinationURL,
                   bool skipIfExists, TransferMode transferMode)
            : description(std::move(description)),
              remoteURL(std::move(remoteURL)),
              destinationURL(std::move(destinationURL)),
              skipIfExists(skipIfExists),
              transferMode(std::move(transferMode)) {}
        std::string description;
        std::string remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists;
        TransferMode transferMode;
    };

    class Error : public std::exception {
    public:
        enum class Kind { invalidResponse };
        // "Unexpected response (status N) while downloading " + description.
        static Error invalidResponse(std::string description, int statusCode);
        [[nodiscard]] Kind kind() const noexcept { return Kind::invalidResponse; }
        [[nodiscard]] const std::string& description() const noexcept { return description_; }
        [[nodiscard]] int statusCode() const noexcept { return statusCode_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        Error(std::string description, int statusCode);
        std::string description_;
        int statusCode_;
        std::string text_;
    };

    // Writes the bytes to a temporary file beside the destination and then
    // puts it in the destination's place, so a failed write leaves the old file.
    static void defaultDataWriter(const std::string& bytes, const std::filesystem::path& destination);
    // Removes a file at the destination, then moves the temporary file there.
    // Does not create the destination's folder.
    static void defaultFileMover(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination);

    // The destination, downloaded unless skipIfExists finds a file there.
    static std::filesystem::path ensure(const Descriptor& descriptor, const platform::HttpSession& session,
                                        const AppLogger& logger, std::stop_token stop = {});
    // The body of `url`, stored nowhere.
    static std::string fetchData(const std::string& url, const std::string& description,
                                 const platform::HttpSession& session, const AppLogger& logger,
                                 std::stop_token stop = {});
};

}  // namespace sonavex
