// The pronunciation lexicon of the Kokoro engine, read from
// "us_lexicon_cache.json": lower-cased words and words whose case matters,
// each to its phoneme tokens, filtered at load time to the tokens the
// model's vocabulary knows so that lookups during chunking need no check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonavex::KokoroSynthesizer {

class LexiconCache {
public:
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;
    using TokenSet = std::unordered_set<std::string>;

    // The two maps, shared rather than copied: a lexicon holds some 150,000
    // words, and the chunker reads them for every synthesis.
    struct Lexicons {
        std::shared_ptr<const WordMap> word;
        std::shared_ptr<const WordMap> caseSensitive;
    };

    struct Metrics {
        std::int64_t entryCount = 0;
        std::int64_t phonemeTokenCount = 0;
        std::int64_t utf16CodeUnitCount = 0;
        bool operator==(const Metrics&) const = default;
    };

    // Loads kokoroDirectory/"us_lexicon_cache.json" unless a lexicon with
    // case-sensitive entries is loaded; throws TTSError::processingFailed
    // "Missing lexicon cache (expected us_lexicon_cache.json)" when the file
    // is absent, unreadable, malformed or has no lower-case entries.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const TokenSet& allowedTokens);
    [[nodiscard]] Lexicons lexicons() const;
    [[nodiscard]] Metrics metrics() const;

private:
    bool loadFromCache(const std::filesystem::path& file, const TokenSet& allowedTokens);

    // Held while the file is read, so that concurrent first callers load once.
    mutable std::mutex mutex_;
    std::shared_ptr<const WordMap> wordToPhonemes_ = std::make_shared<const WordMap>();
    std::shared_ptr<const WordMap> caseSensitiveWordToPhonemes_ = std::make_shared<const WordMap>();
    bool isLoaded_ = false;
};

}  // namespace sonavex::KokoroSynthesizer
