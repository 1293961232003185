// Ordering of version texts as release feeds write them ("1.10" after "1.9",
// "2.0" equal to "2", "1.2b1" before "1.2"), so that the updater can tell
// whether a listed release is newer than the running one.
#pragma once

#include <string_view>

namespace rilo {

// Negative, zero or positive as `left` is older than, the same as or newer than `right`.
[[nodiscard]] int compareVersions(std::string_view left, std::string_view right);

}  // namespace rilo
