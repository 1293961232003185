// Whole-file reads of the vocabulary, tokenizer, lexicon and model files the
// speech package loads: every failure is a platform::FileError that names the
// file, so a user told about a bad file knows which one to fix.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Throws platform::FileError when the path is missing, a folder or unreadable.
[[nodiscard]] std::string readWholeFile(const std::filesystem::path& path);

// As readWholeFile, and also fails (with the offset of the first bad byte)
// when the content is not UTF-8. A leading byte-order mark is removed.
[[nodiscard]] std::string readUTF8Text(const std::filesystem::path& path);

}  // namespace platform
