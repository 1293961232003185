// Where the speech package keeps its models by default, and the model
// configuration every loader starts from.
#pragma once

#include <filesystem>
#include <optional>

#include "Sonavex/shared/Repo.h"

namespace sonavex::MLModelConfigurationUtils {

// Application Support/"Sonavex"/"Models", or the repository's folder inside
// it (a folder name with "/" gives nested folders). Creates nothing on disk.
[[nodiscard]] std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

}  // namespace sonavex::MLModelConfigurationUtils
