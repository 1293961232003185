#include "Sonavex/tts/pockettts/PocketTtsTextPreparation.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsConstants.h"
#include "platform/text/Unicode.h"

namespace sonavex::PocketTtsSynthesizer {

namespace {

namespace text = platform::text;

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// The scalars of UTF-8 text with their byte ranges; a malformed byte reads
// as one scalar (U+FFFD) of its own, so no byte is ever skipped or lost.
struct Scalar {
    char32_t value;
    std::size_t begin;
    std::size_t end;
};

std::vector<Scalar> scalarsOf(std::string_view input) {
    std::vector<Scalar> scalars;
    scalars.reserve(input.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(input.size(), INT32_MAX));
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t begin = offset;
        UChar32 value = 0;
        U8_NEXT(bytes, offset, length, value);
        if (value < 0) value = 0xFFFD;
        scalars.push_back(
            {static_cast<char32_t>(value), static_cast<std::size_t>(begin), static_cast<std::size_t>(offset)});
    }
    return scalars;
}

// Blanks: the space separators and the tab.
bool isBlank(char32_t scalar) {
    return scalar == U'\t' || text::generalCategory(scalar) == text::GeneralCategory::spaceSeparator;
}

// Blanks and newlines: every separator, U+0009 to U+000D and U+0085.
bool isBlankOrNewline(char32_t scalar) {
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
    const auto category = text::generalCategory(scalar);
    return category == text::GeneralCategory::spaceSeparator || category == text::GeneralCategory::lineSeparator ||
           category == text::GeneralCategory::paragraphSeparator;
}

template <class Predicate>
std::string_view trimmed(std::string_view input, Predicate inSet) {
    const std::vector<Scalar> scalars = scalarsOf(input);
    std::size_t first = 0;
    while (first < scalars.size() && inSet(scalars[first].value)) ++first;
    if (first == scalars.size()) return {};
    std::size_t last = scalars.size();
    while (last > first && inSet(scalars[last - 1].value)) --last;
    return input.substr(scalars[first].begin, scalars[last - 1].end - scalars[first].begin);
}

std::string_view trimmedOfBlanks(std::string_view input) {
    return trimmed(input, isBlank);
}
std::string_view trimmedOfBlanksAndNewlines(std::string_view input) {
    return trimmed(input, isBlankOrNewline);
}

bool isNumeric(std::string_view character) {
    return text::hasNumericType(text::firstScalar(character));
}
bool isUppercase(std::string_view character) {
    return u_isUUppercase(static_cast<UChar32>(text::firstScalar(character))) != 0;
}
bool isLetter(std::string_view character) {
    return text::isAlphabetic(text::firstScalar(character));
}

std::vector<std::string_view> words(std::string_view input) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t space = std::min(input.find(' ', start), input.size());
        if (space > start) result.push_back(input.substr(start, space - start));
        start = space + 1;
    }
    return result;
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string result;
    for (const std::string_view part : parts) {
        if (!result.empty()) result.push_back(' ');
        result.append(part);
    }
    return result;
}

std::string uppercased(std::string_view input) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(input.data(), static_cast<std::int32_t>(std::min<std::size_t>(input.size(), INT32_MAX))));
    unicode.toUpper(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

bool fits(std::string_view candidate, const SentencePieceTokenizer& tokenizer, int maxTokens) {
    return static_cast<long long>(tokenizer.encode(candidate).size()) <= maxTokens;
}

// Ends a sentence at a period unless it follows an abbreviation or an
// initial, or is a decimal point.
bool periodEndsSentence(const std::string& sentence, const std::vector<std::string_view>& characters,
                        std::size_t index) {
    const std::string_view current = trimmedOfBlanks(sentence);
    const std::string_view beforePeriod = current.substr(0, current.size() - 1);  // the period is one byte
    const std::vector<std::string_view> parts = words(beforePeriod);
    const std::string_view lastWord = parts.empty() ? beforePeriod : parts.back();
    if (abbreviations().contains(text::lowercased(lastWord))) return false;
    const std::vector<std::string_view> wordCharacters = text::characters(lastWord);
    if (wordCharacters.size() == 1 && isUppercase(wordCharacters.front())) return false;
    if (index + 1 < characters.size() && isNumeric(characters[index + 1])) return false;
    return true;
}

void emitTrimmedOfBlanks(std::string& current, std::vector<std::string>& result) {
    const std::string_view piece = trimmedOfBlanks(current);
    if (!piece.empty()) result.emplace_back(piece);
    current.clear();
}

}  // namespace

const std::set<std::string, std::less<>>& abbreviations() {
    static const std::set<std::string, std::less<>> known{
        "dr",  "mr",   "mrs",  "ms",   "prof", "sr",     "jr",   "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg",  "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt",  "capt", "lt",   "col",  "maj",    "cmdr", "adm", "rev", "sen", "rep"};
    return known;
}

std::vector<std::string> splitSentences(std::string_view input) {
    const std::vector<std::string_view> characters = text::characters(input);
    std::vector<std::string> sentences;
    std::string current;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const std::string_view character = characters[index];
        current.append(character);
        const bool ends = character == "!" || character == "?" ||
                          (character == "." && periodEndsSentence(current, characters, index));
        if (ends) emitTrimmedOfBlanks(current, sentences);
    }
    emitTrimmedOfBlanks(current, sentences);
    return sentences;
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view sentence) {
    const std::vector<std::string_view> characters = text::characters(sentence);
    std::vector<std::string> clauses;
    std::string current;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const std::string_view character = characters[index];
        current.append(character);
        bool ends = character == ";" || character == ":";
        if (character == ",") {
            const bool digitGroup = index > 0 && isNumeric(characters[index - 1]) && index + 1 < characters.size() &&
                                    isNumeric(characters[index + 1]);
            ends = !digitGroup;
        }
        if (ends) emitTrimmedOfBlanks(current, clauses);
    }
    emitTrimmedOfBlanks(current, clauses);
    return clauses;
}

std::vector<std::string> splitAtWordBoundaries(std::string_view clause, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens) {
    const std::vector<std::string_view> clauseWords = words(clause);
    if (clauseWords.size() <= 1) return {std::string(clause)};
    std::vector<std::string> pieces;
    std::vector<std::string_view> current;
    for (const std::string_view word : clauseWords) {
        current.push_back(word);
        if (current.size() == 1 || fits(joined(current), tokenizer, maxTokens)) continue;
        current.pop_back();
        pieces.push_back(joined(current));
        current = {word};
    }
    if (!current.empty()) pieces.push_back(joined(current));
    return pieces;
}

std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens) {
    std::vector<std::string> pieces;
    std::string current;
    for (const std::string& clause : splitAtClauseBoundaries(sentence)) {
        std::string candidate = current.empty() ? clause : current + " " + clause;
        if (fits(candidate, tokenizer, maxTokens)) {
            current = std::move(candidate);
            continue;
        }
        if (!current.empty()) pieces.push_back(std::move(current));
        current.clear();
        if (fits(clause, tokenizer, maxTokens)) {
            current = clause;
        } else {
            for (std::string& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens))
                pieces.push_back(std::move(piece));
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    if (pieces.empty()) pieces.emplace_back(sentence);
    return pieces;
}

std::vector<std::string> chunkText(std::string_view input, const SentencePieceTokenizer& tokenizer, int maxTokens) {
    const std::string_view whole = trimmedOfBlanksAndNewlines(input);
    if (fits(whole, tokenizer, maxTokens)) return {std::string(whole)};

    std::vector<std::string> pieces;
    for (const std::string& sentence : splitSentences(whole)) {
        if (fits(sentence, tokenizer, maxTokens)) {
            pieces.push_back(sentence);
        } else {
            for (std::string& piece : splitOversizedSentence(sentence, tokenizer, maxTokens))
                pieces.push_back(std::move(piece));
        }
    }

    std::vector<std::string> chunks;
    std::string current;
    for (const std::string& piece : pieces) {
        std::string candidate = current.empty() ? piece : current + " " + piece;
        if (fits(candidate, tokenizer, maxTokens)) {
            current = std::move(candidate);
        } else {
            if (!current.empty()) chunks.push_back(std::move(current));
            current = piece;
        }
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    if (chunks.empty()) chunks.emplace_back(whole);
    return chunks;
}

NormalizedText normalizeText(std::string_view input) {
    std::string collapsed;
    bool inWhitespace = false;
    const std::string_view trimmedInput = trimmedOfBlanksAndNewlines(input);
    for (const Scalar& scalar : scalarsOf(trimmedInput)) {
        if (text::isRegexSpace(scalar.value)) {
            if (!inWhitespace) collapsed.push_back(' ');
            inWhitespace = true;
        } else {
            collapsed.append(trimmedInput.substr(scalar.begin, scalar.end - scalar.begin));
            inWhitespace = false;
        }
    }

    std::vector<std::string_view> characters = text::characters(collapsed);
    while (!characters.empty() && (characters.back() == "," || characters.back() == ";" || characters.back() == ":"))
        characters.pop_back();
    const std::string_view kept =
        characters.empty()
            ? std::string_view()
            : std::string_view(collapsed).substr(
                  0, static_cast<std::size_t>(characters.back().data() + characters.back().size() - collapsed.data()));
    std::string result(trimmedOfBlanks(kept));

    if (!result.empty()) {
        const std::string_view first = text::characters(result).front();
        if (isLetter(first)) result = uppercased(first) + result.substr(first.size());
        const std::string_view last = text::characters(result).back();
        if (last != "." && last != "!" && last != "?") result.push_back('.');
    }

    if (static_cast<int>(words(result).size()) < PocketTtsConstants::shortTextWordThreshold)
        return {std::string(8, ' ') + result, PocketTtsConstants::shortTextPadFrames};
    return {result, PocketTtsConstants::longTextExtraFrames};
}

std::vector<std::vector<float>> embedTokens(std::span<const int> ids, const PocketTtsConstantsBundle& constants) {
    constexpr auto rows = static_cast<std::size_t>(PocketTtsConstants::vocabSize);
    constexpr auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
    std::vector<std::vector<float>> embeddings;
    if (ids.empty()) return embeddings;
    // The loader makes tables of exactly this size; anything else would be
    // read past its end by a large id.
    if (constants.textEmbedTable.size() != rows * width)
        throw PocketTTSError::processingFailed("Text embedding table holds " +
                                               std::to_string(constants.textEmbedTable.size()) + " values, expected " +
                                               std::to_string(rows * width));
    embeddings.reserve(ids.size());
    for (const int id : ids) {
        int row = id;
        if (id < 0 || id >= PocketTtsConstants::vocabSize) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " +
                             std::to_string(PocketTtsConstants::vocabSize) + "), clamping");
            row = std::clamp(id, 0, PocketTtsConstants::vocabSize - 1);
        }
        const auto start = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * width);
        embeddings.emplace_back(start, start + static_cast<std::ptrdiff_t>(width));
    }
    return embeddings;
}

int estimateMaxFrames(std::string_view input) {
    const double wordCount = static_cast<double>(words(input).size());
    return static_cast<int>((wordCount + 2.0) * 12.5);
}

namespace {

platform::MLMultiArray latentSizedArray(std::vector<std::int64_t> shape, std::span<const float> values,
                                        const char* what) {
    constexpr auto size = static_cast<std::size_t>(PocketTtsConstants::latentDim);
    if (values.size() < size)
        throw PocketTTSError::processingFailed(std::string(what) + " holds " + std::to_string(values.size()) +
                                               " values, expected " + std::to_string(size));
    platform::MLMultiArray array(std::move(shape), platform::MLMultiArrayDataType::float32);
    std::copy_n(values.begin(), size, array.data<float>());
    return array;
}

}  // namespace

platform::MLMultiArray createBosEmbedding(std::span<const float> bosEmbedding) {
    return latentSizedArray({PocketTtsConstants::latentDim}, bosEmbedding, "BOS embedding");
}

platform::MLMultiArray createNaNSequence() {
    platform::MLMultiArray array({1, 1, PocketTtsConstants::latentDim}, platform::MLMultiArrayDataType::float32);
    std::fill_n(array.data<float>(), PocketTtsConstants::latentDim, std::numeric_limits<float>::quiet_NaN());
    return array;
}

platform::MLMultiArray createSequenceFromLatent(std::span<const float> latent) {
    return latentSizedArray({1, 1, PocketTtsConstants::latentDim}, latent, "Latent");
}

}  // namespace sonavex::PocketTtsSynthesizer
