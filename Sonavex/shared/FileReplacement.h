// Writing a whole file so that readers see either the old contents or the
// new, never a part: the bytes go to a temporary file created exclusively in
// the destination's folder, which is then renamed over the destination.
#pragma once

#include <filesystem>
#include <string_view>

namespace sonavex {

// Throws std::filesystem::filesystem_error (a missing folder, a failed write
// or rename); the destination is then untouched and no temporary file is left.
void replaceFileContents(std::string_view bytes, const std::filesystem::path& destination);

}  // namespace sonavex
