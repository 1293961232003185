// A word-level bigram language model read from an ARPA back-off file. The
// CTC beam search asks it for the natural-log probability of each word it
// completes given the word before, backing off to the unigram and to a fixed
// floor for words the model has never seen. Loading streams the file, so a
// large model never sits in memory twice; once loaded the model is only read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sonavex {

struct ARPALanguageModel {
    // Both natural logarithms: the file's base-10 values times log10ToNat.
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        bool operator==(const Entry&) const = default;
    };

    // Lets the maps be searched with a string_view, so scoring a word
    // allocates nothing.
    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view word) const noexcept { return std::hash<std::string_view>{}(word); }
    };
    template <class Value>
    using WordMap = std::unordered_map<std::string, Value, WordHash, std::equal_to<>>;

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    WordMap<Entry> unigrams;
    // Previous word, then word.
    WordMap<WordMap<Entry>> bigrams;

    // Reads the "\1-grams:" and "\2-grams:" sections of an ARPA file. Throws
    // ARPAError::cannotOpen when the path cannot be opened as a file, and
    // platform::FileError when reading it fails part way. Bad lines (a first
    // field that is no number, bytes that are not UTF-8, more than 1 MiB
    // without a line feed) are skipped with a warning, and a file that ends
    // without "\end\" keeps what it held with a warning that it may be cut
    // short.
    [[nodiscard]] static ARPALanguageModel load(const std::filesystem::path& from);

    // Natural-log probability of `word` after `prev`: the bigram when the
    // pair is known, else the previous word's back-off plus the unigram (or
    // unkLogProb for an unknown word). Words match exactly as written.
    [[nodiscard]] float score(std::string_view word, std::optional<std::string_view> prev = std::nullopt) const;
};

}  // namespace sonavex
