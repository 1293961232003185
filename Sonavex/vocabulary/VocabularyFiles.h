// Whole-file reads for the vocabulary, tokenizer and model-set files: every
// failure is a platform::FileError that names the file.
#pragma once

#include <filesystem>
#include <string>

namespace sonavex::vocabulary_files {

// Throws platform::FileError when the path is missing, a folder or unreadable.
[[nodiscard]] std::string readWholeFile(const std::filesystem::path& path);

// As readWholeFile, and also fails (with the offset of the first bad byte)
// when the content is not UTF-8. A leading byte-order mark is removed.
[[nodiscard]] std::string readUTF8Text(const std::filesystem::path& path);

}  // namespace sonavex::vocabulary_files
