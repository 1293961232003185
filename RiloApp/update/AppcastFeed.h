// The release feed the updater reads: an RSS document whose items each name a
// version, optionally a display version and a page about the release. Only
// what the user is told is taken from it; enclosures are never fetched.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rilo {

class AppcastError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AppcastItem {
    std::string version;         // compared with the running version
    std::string displayVersion;  // shown to the user; the version when the feed gives none
    std::string title;
    std::optional<std::string> infoURL;  // http(s) only
    bool operator==(const AppcastItem&) const = default;
};

struct AppcastFeed {
    // The largest feed read; a download that grows past it is ended.
    static constexpr std::size_t maximumFeedBytes = 4 * 1024 * 1024;

    std::vector<AppcastItem> items;

    // Throws AppcastError with a readable reason for anything that is not a
    // feed listing at least one version.
    [[nodiscard]] static AppcastFeed parse(std::string_view document);
    // The item with the highest version.
    [[nodiscard]] const AppcastItem& latest() const;
};

}  // namespace rilo
