// Where the speech package keeps its models by default, and the model
// configuration every loader starts from.
#pragma once

#include <filesystem>
#include <optional>

#include "Sonavex/shared/Repo.h"
#include "platform/ml/MLModelConfiguration.h"

namespace sonavex::MLModelConfigurationUtils {

// A configuration with the given compute units that allows low-precision
// accumulation on the GPU.
[[nodiscard]] platform::MLModelConfiguration defaultConfiguration(platform::MLComputeUnits computeUnits);

// Application Support/"Sonavex"/"Models", or the repository's folder inside
// it (a folder name with "/" gives nested folders). Creates nothing on disk.
[[nodiscard]] std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

}  // namespace sonavex::MLModelConfigurationUtils
