// Whole-file reads for the small JSON files of the streaming model sets; a file
// that cannot be read ends in std::filesystem::filesystem_error with the
// system's reason, which the callers pass on unchanged.
#pragma once

#include <filesystem>
#include <string>

namespace sonavex {

[[nodiscard]] std::string readFileContents(const std::filesystem::path& path);

}  // namespace sonavex
