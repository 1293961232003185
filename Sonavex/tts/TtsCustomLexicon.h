// The user's pronunciation dictionary for speech synthesis: words mapped to
// the phoneme tokens the voice should speak for them, read from "word=phonemes"
// lines or built from a map. Besides the exact spelling it answers for the
// same word in another letter case and for spellings that differ only in
// punctuation or the kind of apostrophe, through two maps derived once when
// the lexicon is built. Immutable, so any number of threads may read it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavex {

class TtsCustomLexicon {
public:
    // Words are kept in composed form, so canonically equivalent spellings
    // are one word.
    using Map = std::unordered_map<std::string, std::vector<std::string>>;

    TtsCustomLexicon() : TtsCustomLexicon(Map{}) {}
    explicit TtsCustomLexicon(const Map& entries);

    [[nodiscard]] static const TtsCustomLexicon& empty();

    // Reads the file as UTF-8 and parses it. Throws platform::FileError when
    // the file cannot be read or is not UTF-8 (naming the file), else what
    // parse throws.
    [[nodiscard]] static TtsCustomLexicon load(const std::filesystem::path& file);
    // Throws TTSError::processingFailed("Invalid lexicon format at line N: ...")
    // at the first bad line; text that is not UTF-8 fails the same way at the
    // line that holds the first bad byte.
    [[nodiscard]] static TtsCustomLexicon parse(std::string_view text);

    // This lexicon's entries with every entry of `other` added, `other`'s
    // winning for a word both hold.
    [[nodiscard]] TtsCustomLexicon merged(const TtsCustomLexicon& other) const;

    // The exact spelling first, then the lower-cased word, then the word
    // without punctuation; nothing when none matches.
    [[nodiscard]] std::optional<std::vector<std::string>> phonemes(std::string_view word) const;

    [[nodiscard]] std::size_t count() const noexcept { return entries_.size(); }
    [[nodiscard]] bool isEmpty() const noexcept { return entries_.empty(); }
    [[nodiscard]] const Map& entries() const noexcept { return entries_; }
    [[nodiscard]] const Map& lowercaseEntries() const noexcept { return lowercaseEntries_; }

private:
    static std::string normalizeForLookup(std::string_view word);
    static std::vector<std::string> parsePhonemes(std::string_view text);

    Map entries_;
    Map lowercaseEntries_;
    Map normalizedEntries_;
};

}  // namespace sonavex
