// What the speech package relies on from the model hub, in one place: the
// request time-out, the statuses that mean success or rate limiting, and the
// fields of a folder listing. Any service that answers in this form serves;
// ModelRegistry gives its location and URL forms, DownloadUtils acts on its
// answers, and the tests' local hub implements it.
#pragma once

#include <string_view>

namespace sonavex::ModelHub {

// Every hub request waits at most this long for the hub.
inline constexpr double requestTimeoutSeconds = 1800;

// The branch every listing and file URL names.
inline constexpr std::string_view treeMain = "tree/main";
inline constexpr std::string_view resolveMain = "resolve/main";

// A listing is a JSON array of objects with these fields; "size" may be
// absent, and "lfs"."oid" (the SHA-256 of a large file) is used when given.
inline constexpr std::string_view pathField = "path";
inline constexpr std::string_view typeField = "type";
inline constexpr std::string_view sizeField = "size";
inline constexpr std::string_view largeFileField = "lfs";
inline constexpr std::string_view largeFileHashField = "oid";
inline constexpr std::string_view fileType = "file";
inline constexpr std::string_view directoryType = "directory";

[[nodiscard]] constexpr bool isSuccessStatus(long status) noexcept {
    return status >= 200 && status <= 299;
}
[[nodiscard]] constexpr bool isRateLimitStatus(long status) noexcept {
    return status == 429 || status == 503;
}

}  // namespace sonavex::ModelHub
