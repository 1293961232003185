#include "Sonavex/tts/kokoro/LexiconCache.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace sonavex::KokoroSynthesizer {

namespace {

std::string readWholeFile(const fs::path& file) {
    errno = 0;
    std::ifstream input(file, std::ios::binary);
    if (!input) throw std::runtime_error(std::strerror(errno != 0 ? errno : EIO));
    std::ostringstream contents;
    contents << input.rdbuf();
    if (input.bad()) throw std::runtime_error(std::strerror(errno != 0 ? errno : EIO));
    return contents.str();
}

// One required member: an object of words to arrays of strings, decoded
// strictly; the tokens the vocabulary lacks are left out as it goes.
LexiconCache::WordMap decodeFiltered(const json& document, const char* member,
                                     const LexiconCache::TokenSet& allowedTokens) {
    const auto found = document.find(member);
    if (found == document.end()) throw std::runtime_error(std::string("No value for key \"") + member + "\"");
    if (!found->is_object()) throw std::runtime_error(std::string("Expected an object for key \"") + member + "\"");
    LexiconCache::WordMap words;
    words.reserve(found->size());
    for (const auto& [word, tokens] : found->items()) {
        if (!tokens.is_array())
            throw std::runtime_error(std::string("Expected an array for \"") + member + "\"." + word);
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (const json& token : tokens) {
            if (!token.is_string())
                throw std::runtime_error(std::string("Expected a string in \"") + member + "\"." + word);
            const auto& text = token.get_ref<const std::string&>();
            if (allowedTokens.contains(text)) kept.push_back(text);
        }
        words.insert_or_assign(word, std::move(kept));
    }
    return words;
}

}  // namespace

void LexiconCache::ensureLoaded(const fs::path& kokoroDirectory, const TokenSet& allowedTokens) {
    std::lock_guard lock(mutex_);
    // A file with no case-sensitive entries is read again on every call.
    if (isLoaded_ && !caseSensitiveWordToPhonemes_->empty()) return;
    if (!loadFromCache(kokoroDirectory / "us_lexicon_cache.json", allowedTokens))
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
}

bool LexiconCache::loadFromCache(const fs::path& file, const TokenSet& allowedTokens) {
    std::error_code ignored;
    if (!fs::exists(file, ignored)) return false;

    WordMap lower;
    WordMap caseSensitive;
    try {
        const json document = json::parse(readWholeFile(file));
        if (!document.is_object()) throw std::runtime_error("Expected an object at the top level");
        lower = decodeFiltered(document, "lower", allowedTokens);
        caseSensitive = decodeFiltered(document, "caseSensitive", allowedTokens);
    } catch (const std::exception& error) {
        logger().warning(std::string("Failed to load lexicon cache: ") + error.what());
        wordToPhonemes_ = std::make_shared<const WordMap>();
        caseSensitiveWordToPhonemes_ = std::make_shared<const WordMap>();
        isLoaded_ = false;
        return false;
    }

    if (lower.empty()) return false;
    const std::size_t count = lower.size();
    wordToPhonemes_ = std::make_shared<const WordMap>(std::move(lower));
    caseSensitiveWordToPhonemes_ = std::make_shared<const WordMap>(std::move(caseSensitive));
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(count) + " entries");
    return true;
}

LexiconCache::Lexicons LexiconCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

namespace {

std::int64_t utf16Length(const std::string& text) {
    std::int64_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
    }
    return units;
}

void addMetrics(const LexiconCache::WordMap& words, LexiconCache::Metrics& metrics) {
    for (const auto& [word, tokens] : words) {
        ++metrics.entryCount;
        metrics.utf16CodeUnitCount += utf16Length(word);
        for (const std::string& token : tokens) {
            ++metrics.phonemeTokenCount;
            metrics.utf16CodeUnitCount += utf16Length(token);
        }
    }
}

}  // namespace

LexiconCache::Metrics LexiconCache::metrics() const {
    const Lexicons both = lexicons();
    Metrics metrics;
    addMetrics(*both.word, metrics);
    addMetrics(*both.caseSensitive, metrics);
    return metrics;
}

}  // namespace sonavex::KokoroSynthesizer
