// How this computer introduces itself to the web service in the device
// heartbeat: its host name and the running system's version.
#pragma once

#include <string>
#include <string_view>

namespace rilo {

// The host name, or "Mac" when the system gives none.
[[nodiscard]] std::string deviceName();
// The running kernel's version as "major.minor.patch".
[[nodiscard]] std::string osVersion();
// The first three numbers of a release text ("6.1.0-18-amd64" gives "6.1.0",
// "15.0" gives "15.0.0"); missing numbers are 0.
[[nodiscard]] std::string versionTriple(std::string_view release);

}  // namespace rilo
