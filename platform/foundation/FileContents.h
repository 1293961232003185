// Whole-file reads of the vocabulary, tokenizer, lexicon and model files the
// speech package loads: every failure is a platform::FileError that names the
// file, so a user told about a bad file knows which one to fix.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Throws platform::FileError when the path is missing, a folder or unreadable.
[[nodiscard]] std::string readWholeFile(const std::filesystem::path& path);

// As readWholeFile, and also fails (with the offset of the first bad byte)
// when the content is not UTF-8. A leading byte-order mark is removed.
[[nodiscard]] std::string readUTF8Text(const std::filesystem::path& path);

// The whole content, or nothing when the file cannot be opened or a read of it
// fails part way: a /proc file of another process fails so when the process
// ends while it is read, which a stream read reports by throwing.
[[nodiscard]] std::optional<std::string> readFileIfReadable(const std::filesystem::path& path);

}  // namespace platform
