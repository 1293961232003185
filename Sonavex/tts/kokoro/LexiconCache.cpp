#include "Sonavex/tts/kokoro/LexiconCache.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"
#include "platform/foundation/FileContents.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace sonavex::KokoroSynthesizer {

namespace {

// Decodes the file straight into the two maps while it is parsed, keeping
// only the tokens the vocabulary knows: no document of the whole file is
// built, which halves the memory a load needs. As strict as decoding into
// the two required maps: anything but an object of words to arrays of
// strings in "lower" and "caseSensitive" fails; other members are skipped.
class LexiconReader final : public json::json_sax_t {
public:
    explicit LexiconReader(const LexiconCache::TokenSet& allowedTokens) : allowedTokens_(allowedTokens) {}

    void read(const std::string& bytes) {
        if (!json::sax_parse(bytes, this) && failure_.empty()) failure_ = "The data could not be read";
        if (!failure_.empty()) throw std::runtime_error(failure_);
        if (!sawLower_) throw std::runtime_error("No value for key \"lower\"");
        if (!sawCaseSensitive_) throw std::runtime_error("No value for key \"caseSensitive\"");
    }

    LexiconCache::WordMap lower;
    LexiconCache::WordMap caseSensitive;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t& value) override { return scalar(&value); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return beginContainer(true); }
    bool start_array(std::size_t) override { return beginContainer(false); }
    bool end_object() override { return endContainer(); }
    bool end_array() override { return endContainer(); }

    bool key(string_t& name) override {
        if (skipDepth_ > 0) return true;
        if (depth_ == 1) {
            member_ = name;
            section_ = name == "lower"           ? Section::lower
                       : name == "caseSensitive" ? Section::caseSensitive
                                                 : Section::ignored;
        } else {
            word_ = std::move(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        failure_ = error.what();
        return false;
    }

private:
    enum class Section { none, lower, caseSensitive, ignored };

    bool fail(std::string reason) {
        failure_ = std::move(reason);
        return false;
    }

    bool beginContainer(bool isObject) {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        switch (depth_) {
            case 0:
                if (!isObject) return fail("Expected an object at the top level");
                depth_ = 1;
                return true;
            case 1:
                if (section_ == Section::ignored) {
                    skipDepth_ = 1;
                    section_ = Section::none;
                    return true;
                }
                if (!isObject) return fail("Expected an object for key \"" + member_ + "\"");
                target_ = section_ == Section::lower ? &lower : &caseSensitive;
                (section_ == Section::lower ? sawLower_ : sawCaseSensitive_) = true;
                target_->clear();
                depth_ = 2;
                return true;
            case 2:
                if (isObject) return fail("Expected an array for \"" + member_ + "\"." + word_);
                tokens_.clear();
                depth_ = 3;
                return true;
            default: return fail("Expected a string in \"" + member_ + "\"." + word_);
        }
    }

    bool endContainer() {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        if (depth_ == 3) target_->insert_or_assign(std::move(word_), std::move(tokens_));
        tokens_ = {};
        --depth_;
        return true;
    }

    bool scalar(string_t* text) {
        if (skipDepth_ > 0) return true;
        switch (depth_) {
            case 0: return fail("Expected an object at the top level");
            case 1:
                if (section_ == Section::ignored) {
                    section_ = Section::none;
                    return true;
                }
                return fail("Expected an object for key \"" + member_ + "\"");
            case 2: return fail("Expected an array for \"" + member_ + "\"." + word_);
            default:
                if (text == nullptr) return fail("Expected a string in \"" + member_ + "\"." + word_);
                if (allowedTokens_.contains(*text)) tokens_.push_back(std::move(*text));
                return true;
        }
    }

    const LexiconCache::TokenSet& allowedTokens_;
    int depth_ = 0;
    int skipDepth_ = 0;
    Section section_ = Section::none;
    std::string member_;
    std::string word_;
    std::vector<std::string> tokens_;
    LexiconCache::WordMap* target_ = nullptr;
    bool sawLower_ = false;
    bool sawCaseSensitive_ = false;
    std::string failure_;
};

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
        LexiconReader reader(allowedTokens);
        reader.read(platform::readWholeFile(file));
        lower = std::move(reader.lower);
        caseSensitive = std::move(reader.caseSensitive);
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
