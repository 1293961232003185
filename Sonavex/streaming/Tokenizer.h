// Turns the token identifiers a streaming transducer emits back into text,
// from a vocabulary file that maps identifiers written as decimal text to
// subword pieces in which U+2581 marks the start of a word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

namespace sonavex {

class Tokenizer {
public:
    // Reads the vocabulary: one JSON object of decimal-identifier keys and
    // piece values. Keys that are not an optional sign and digits fitting a
    // signed 64-bit integer are skipped. A read error
    // (std::filesystem::filesystem_error) or JSON error passes through; any
    // other top-level shape, or a value that is not a text, fails with
    // ASRError::processingFailed("Invalid vocabulary file: " + file name).
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the known identifiers joined (unknown ones contribute
    // nothing), U+2581 turned into blanks, tabs and space separators trimmed
    // from both ends. Line breaks stay.
    [[nodiscard]] std::string decode(std::span<const std::int64_t> ids) const;

    [[nodiscard]] const std::map<std::string, std::string>& vocab() const noexcept { return vocab_; }
    [[nodiscard]] const std::map<std::int64_t, std::string>& idToToken() const noexcept { return idToToken_; }

private:
    std::map<std::string, std::string> vocab_;
    std::map<std::int64_t, std::string> idToToken_;
};

}  // namespace sonavex
