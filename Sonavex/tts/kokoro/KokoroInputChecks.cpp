#include "Sonavex/tts/kokoro/KokoroInputChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_set>
#include <vector>

#include "Sonavex/tts/G2PModel.h"
#include "Sonavex/tts/LexiconAssetManager.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsConstants.h"
#include "Sonavex/tts/TtsModels.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"
#include "Sonavex/tts/kokoro/KokoroVocabulary.h"
#include "platform/text/Unicode.h"

namespace fs = std::filesystem;
namespace text = platform::text;

namespace sonavex::KokoroSynthesizer {

namespace {

// One scalar of UTF-8 text at `offset`, with its length in bytes; malformed
// bytes read as U+FFFD one byte at a time.
struct Scalar {
    char32_t value;
    std::size_t length;
};

Scalar scalarAt(std::string_view text, std::size_t offset) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || offset + length > text.size()) return {U'\uFFFD', 1};
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {U'\uFFFD', 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

bool isWhitespaceOrNewline(char32_t scalar) {
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto category = text::generalCategory(scalar);
    return category == text::GeneralCategory::spaceSeparator || category == text::GeneralCategory::lineSeparator ||
           category == text::GeneralCategory::paragraphSeparator;
}

std::string_view trimmed(std::string_view input) {
    std::size_t start = 0;
    while (start < input.size()) {
        const Scalar scalar = scalarAt(input, start);
        if (!isWhitespaceOrNewline(scalar.value)) break;
        start += scalar.length;
    }
    std::size_t end = start;
    for (std::size_t offset = start; offset < input.size();) {
        const Scalar scalar = scalarAt(input, offset);
        offset += scalar.length;
        if (!isWhitespaceOrNewline(scalar.value)) end = offset;
    }
    return input.substr(start, end - start);
}

bool isLetterOrMark(char32_t scalar) {
    using C = text::GeneralCategory;
    switch (text::generalCategory(scalar)) {
        case C::uppercaseLetter:
        case C::lowercaseLetter:
        case C::titlecaseLetter:
        case C::modifierLetter:
        case C::otherLetter:
        case C::nonSpacingMark:
        case C::enclosingMark:
        case C::combiningSpacingMark: return true;
        default: return false;
    }
}

// The lexicon's lookup form of a word: lower case, curly single quotes made
// straight, and only letters, decimal digits and apostrophes kept.
std::string lookupForm(std::string_view word) {
    const std::string lower = text::lowercased(word);
    std::string kept;
    for (std::size_t offset = 0; offset < lower.size();) {
        const Scalar scalar = scalarAt(lower, offset);
        const std::string_view bytes(lower.data() + offset, scalar.length);
        offset += scalar.length;
        if (scalar.value == U'\u2019' || scalar.value == U'\u2018' || scalar.value == U'\'') {
            kept += '\'';
        } else if (scalar.value != U'\uFFFD' &&
                   (isLetterOrMark(scalar.value) ||
                    text::generalCategory(scalar.value) == text::GeneralCategory::decimalDigitNumber)) {
            kept += bytes;
        }
    }
    return kept;
}

std::vector<std::string> wordsOf(const std::string& lowered) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t offset = 0; offset < lowered.size();) {
        const Scalar scalar = scalarAt(lowered, offset);
        if (text::isWhiteSpace(scalar.value)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(lowered, offset, scalar.length);
        }
        offset += scalar.length;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

constexpr std::size_t missingWordLimit = 8;
constexpr std::size_t sampleSize = 5;

}  // namespace

void loadSimplePhonemeDictionary() {
    const fs::path kokoroFolder = TtsModels::getCacheDirectory() / "Models" / "kokoro";
    const KokoroVocabulary::Map vocabulary = KokoroVocabulary::shared().getVocabulary();
    LexiconCache::TokenSet allowed;
    allowed.reserve(vocabulary.size());
    for (const auto& entry : vocabulary) allowed.insert(entry.first);
    lexiconCache().ensureLoaded(kokoroFolder, allowed);
}

std::string removeDelimiterCharacters(std::string_view input) {
    const auto& delimiters = TtsConstants::delimiterCharacters();
    std::string result;
    result.reserve(input.size());
    for (const std::string_view character : text::characters(input)) {
        const bool isDelimiter = character.size() == 1 && delimiters.contains(static_cast<char32_t>(character[0]));
        if (!isDelimiter) result += character;
    }
    return result;
}

std::string sanitizeInput(std::string_view input) {
    const std::string_view outer = trimmed(input);
    if (outer.empty()) throw TTSError::processingFailed("Input text is empty");
    const std::string withoutDelimiters = removeDelimiterCharacters(outer);
    const std::string collapsed =
        TtsConstants::whitespacePattern().replaceAll(withoutDelimiters, " ").value_or(withoutDelimiters);
    const std::string_view cleaned = trimmed(collapsed);
    if (cleaned.empty()) throw TTSError::processingFailed("Input text is empty after stripping parentheses");
    return std::string(cleaned);
}

void validateTextHasDictionaryCoverage(std::string_view input,
                                       const std::function<void()>& loadGraphemeToPhonemeModel) {
    const auto lexicon = lexiconCache().lexicons().word;
    std::vector<std::string> missing;
    for (const std::string& word : wordsOf(text::lowercased(input))) {
        const std::string form = lookupForm(word);
        if (form.empty() || lexicon->contains(form)) continue;
        missing.push_back(form);
        if (missing.size() >= missingWordLimit) break;
    }
    if (missing.empty()) return;

    const std::set<std::string> distinct(missing.begin(), missing.end());
    std::string sample;
    std::size_t taken = 0;
    for (const std::string& word : distinct) {
        if (taken++ == sampleSize) break;
        sample += (sample.empty() ? "" : ", ") + word;
    }

    try {
        loadGraphemeToPhonemeModel();
        return;
    } catch (const std::exception& error) {
        if (std::getenv("CI") != nullptr) {
            std::printf(
                "Warning: G2P models unavailable in CI environment. OOV words (%s) will be skipped or "
                "incorrect.\n",
                sample.c_str());
            std::fflush(stdout);
            return;
        }
        throw TTSError::processingFailed("G2P models unavailable but required for OOV words (" + sample +
                                         "): " + error.what());
    }
}

void validateTextHasDictionaryCoverage(std::string_view input) {
    validateTextHasDictionaryCoverage(input, [] { G2PModel::shared().loadIfNeeded(); });
}

void ensureRequiredFiles() {
    const auto assets = Context::lexiconAssets();
    if (!assets)
        throw TTSError::processingFailed(
            "KokoroSynthesizer requires lexicon assets context. Use KokoroTtsManager or "
            "withLexiconAssets(_:operation:).");
    assets->ensureLexiconCache();
}

std::int64_t directorySize(const fs::path& folder) noexcept {
    std::int64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator items(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return 0;
    for (const fs::recursive_directory_iterator end{}; items != end; items.increment(error)) {
        if (error) break;
        std::error_code itemError;
        const fs::file_status status = items->symlink_status(itemError);
        if (itemError || fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) continue;
        const std::uintmax_t size = items->file_size(itemError);
        if (!itemError) total += static_cast<std::int64_t>(size);
    }
    return total;
}

}  // namespace sonavex::KokoroSynthesizer
