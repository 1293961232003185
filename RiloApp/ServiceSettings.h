// Where the application finds the maker's web service: the base address is a
// setting (so that a test or staging service can stand in), read once at
// start before the shared web client is made.
#pragma once

#include <QSettings>
#include <string>

namespace rilo {

// The settings key of the web service's base address.
inline constexpr const char* serviceBaseURLKey = "service/baseURL";

// The stored base address without trailing slashes, or the built-in default
// when none (or only blanks) is stored. A stored value that is no usable web
// address (serviceBaseURLProblem) is named in one debug-log line with the
// reason, as written but for a password it may carry; the client made with it
// sends nothing and says the address is not valid, rather than a connection
// that seems to fail.
[[nodiscard]] std::string serviceBaseURL(const QSettings& settings);

}  // namespace rilo
