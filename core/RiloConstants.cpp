// Locations are computed on every call so that a changed environment (tests,
// a moved home folder) is always honoured.
#include "core/RiloConstants.h"

#include <exception>

#include "platform/foundation/Paths.h"

namespace rilo::RiloConstants {

std::filesystem::path databaseURL() {
    const auto folder = platform::applicationSupportDirectory() / std::string(appName);
    try {
        platform::createPrivateDirectories(folder);
    } catch (const std::exception&) {
        // Opening the database at this location reports the failure.
    }
    return folder / std::string(databaseFilename);
}

std::filesystem::path modelsDirectoryURL() {
    return platform::homeDirectory() / ".wrenly" / "models";
}

}  // namespace rilo::RiloConstants
