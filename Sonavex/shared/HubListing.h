// A model hub's listing of one repository folder: the files and sub-folders
// the downloader fetches. The listing comes from the network, so everything
// in it is checked here, before the downloader acts on any item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavex {

struct ListedFile {
    std::string path;
    std::int64_t size = -1;             // -1 when the listing gives none
    std::optional<std::string> sha256;  // hex, from the large-file entry
    std::int64_t largeFileSize = -1;    // the size beside the checksum

    // Only an entry listed empty without a checksum is empty for certain;
    // one with a checksum names content that must be fetched and checked.
    [[nodiscard]] bool isCertainlyEmpty() const { return size == 0 && !sha256; }

    // The length the download must have; none when the listing gives none
    // (the request's own bound then applies).
    [[nodiscard]] std::optional<std::int64_t> expectedSize() const {
        if (size > 0) return size;
        if (size == 0 && sha256 && largeFileSize >= 0) return largeFileSize;
        return std::nullopt;
    }
};

struct ListingItem {
    enum class Type { file, directory, other } type = Type::other;
    ListedFile file;
};

// True for a relative path that names nothing outside its repository.
[[nodiscard]] bool isSafeHubPath(std::string_view path);

// The files and folders of a listing body. Entries without a path or type,
// or of another type, are skipped. Throws
// DownloadUtils::HuggingFaceDownloadError::invalidResponse for a body that is
// not a JSON array of objects (or nests too deeply to be read safely) and for
// a path that would leave the repository.
[[nodiscard]] std::vector<ListingItem> readHubListing(std::string_view body);

}  // namespace sonavex
