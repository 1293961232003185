// Model folder locations on this machine: Application Support is the XDG data
// folder.
#include "Sonavex/shared/MLModelConfigurationUtils.h"

#include "platform/foundation/Paths.h"

namespace sonavex::MLModelConfigurationUtils {

platform::MLModelConfiguration defaultConfiguration(platform::MLComputeUnits computeUnits) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo) {
    std::filesystem::path folder = platform::applicationSupportDirectory() / "Sonavex" / "Models";
    if (repo) folder /= folderName(*repo);
    return folder;
}

}  // namespace sonavex::MLModelConfigurationUtils
