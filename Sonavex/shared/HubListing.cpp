// Listing entries are read leniently, as the hub's format has grown: a size
// that is no whole number counts as unknown, and a checksum that is not 64
// hex digits as absent.
#include "Sonavex/shared/HubListing.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelHub.h"
#include "platform/foundation/BoundedJson.h"

namespace sonavex {

namespace {

std::optional<std::string> listedSha256(const nlohmann::json& item) {
    const auto lfs = item.find(ModelHub::largeFileField);
    if (lfs == item.end() || !lfs->is_object()) return std::nullopt;
    const auto oid = lfs->find(ModelHub::largeFileHashField);
    if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
    std::string value = oid->get<std::string>();
    if (value.starts_with("sha256:")) value.erase(0, 7);
    if (value.size() != 64 || !std::all_of(value.begin(), value.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }))
        return std::nullopt;
    return value;
}

// A non-negative integer "size" of the object; -1 when there is none.
std::int64_t sizeOf(const nlohmann::json& object) {
    const auto size = object.find(ModelHub::sizeField);
    if (size == object.end() || !size->is_number_integer()) return -1;
    if (size->is_number_unsigned())
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(size->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    return std::max<std::int64_t>(size->get<std::int64_t>(), -1);
}

}  // namespace

bool isSafeHubPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::vector<ListingItem> readHubListing(std::string_view body) {
    const nlohmann::json listing = platform::parseJsonOrDiscarded(body);
    if (!listing.is_array() ||
        !std::all_of(listing.begin(), listing.end(), [](const auto& i) { return i.is_object(); }))
        throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();

    std::vector<ListingItem> items;
    for (const auto& object : listing) {
        const auto path = object.find(ModelHub::pathField);
        const auto type = object.find(ModelHub::typeField);
        if (path == object.end() || type == object.end() || !path->is_string() || !type->is_string()) continue;
        ListingItem item;
        const std::string typeName = type->get<std::string>();
        item.type = typeName == ModelHub::fileType        ? ListingItem::Type::file
                    : typeName == ModelHub::directoryType ? ListingItem::Type::directory
                                                          : ListingItem::Type::other;
        if (item.type == ListingItem::Type::other) continue;
        item.file.path = path->get<std::string>();
        if (!isSafeHubPath(item.file.path)) throw DownloadUtils::HuggingFaceDownloadError::invalidResponse();
        item.file.size = sizeOf(object);
        if (item.type == ListingItem::Type::file) {
            item.file.sha256 = listedSha256(object);
            if (const auto lfs = object.find(ModelHub::largeFileField); lfs != object.end() && lfs->is_object())
                item.file.largeFileSize = sizeOf(*lfs);
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace sonavex
