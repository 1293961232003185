#include "Sonavex/tts/TtsCustomLexicon.h"

#include <algorithm>
#include <string>

#include "Sonavex/tts/PronunciationText.h"
#include "Sonavex/tts/TTSError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/FileError.h"
#include "platform/foundation/Utf8.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace fs = std::filesystem;
using platform::FileError;
using namespace pronunciation_text;

namespace {

constexpr char32_t apostropheCharacters[] = {U'\u0027', U'\u2019', U'\u02BC', U'\u201B', U'\u2035', U'\u2032'};

bool isApostrophe(char32_t scalar) noexcept {
    return std::find(std::begin(apostropheCharacters), std::end(apostropheCharacters), scalar) !=
           std::end(apostropheCharacters);
}

// The whitespace trimmed from lines, words and phoneme texts: space
// separators and the tab.
bool isTrimmedSpace(char32_t scalar) noexcept {
    return scalar == U'\t' ||
           platform::text::generalCategory(scalar) == platform::text::GeneralCategory::spaceSeparator;
}

std::u32string_view trimmed(std::u32string_view text) {
    while (!text.empty() && isTrimmedSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmedSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string utf8(std::u32string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char32_t scalar : text) appendScalar(result, scalar);
    return result;
}

bool keptByNormalization(char32_t scalar) noexcept {
    using platform::text::GeneralCategory;
    if (scalar == U'\'') return true;
    switch (platform::text::generalCategory(scalar)) {
        case GeneralCategory::uppercaseLetter:
        case GeneralCategory::lowercaseLetter:
        case GeneralCategory::titlecaseLetter:
        case GeneralCategory::modifierLetter:
        case GeneralCategory::otherLetter:
        case GeneralCategory::nonSpacingMark:
        case GeneralCategory::enclosingMark:
        case GeneralCategory::combiningSpacingMark:
        case GeneralCategory::decimalDigitNumber: return true;
        default: return false;
    }
}

// One line of the text: its bytes and its number (from 1, over all lines).
struct Line {
    std::string_view bytes;
    std::size_t number;
};

// Lines end at every line-break character on its own: LF, VT, FF, CR, NEL,
// LINE SEPARATOR and PARAGRAPH SEPARATOR, so CR LF ends a line and an empty one.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    std::size_t index = 0;
    const auto endLine = [&](std::size_t separatorLength) {
        lines.push_back({text.substr(start, index - start), lines.size() + 1});
        index += separatorLength;
        start = index;
    };
    while (index < text.size()) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte >= 0x0A && byte <= 0x0D) {
            endLine(1);
        } else if (byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x85) {
            endLine(2);
        } else if (byte == 0xE2 && index + 2 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[index + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[index + 2]) == 0xA9)) {
            endLine(3);
        } else {
            ++index;
        }
    }
    lines.push_back({text.substr(start), lines.size() + 1});
    return lines;
}

TTSError formatError(std::size_t line, const std::string& ending) {
    return TTSError::processingFailed("Invalid lexicon format at line " + std::to_string(line) + ending);
}

struct Candidate {
    const std::string* key;
    const std::vector<std::string>* phonemes;
    bool isCanonical;
};

// Canonical candidates beat the others; among equals the smaller word wins,
// so the choice does not depend on the order entries are visited.
bool isPreferred(const Candidate& candidate, const Candidate& current) {
    if (candidate.isCanonical != current.isCanonical) return candidate.isCanonical;
    return *candidate.key < *current.key;
}

void offer(std::unordered_map<std::string, Candidate>& best, std::string derivedKey, Candidate candidate) {
    const auto [position, inserted] = best.try_emplace(std::move(derivedKey), candidate);
    if (!inserted && isPreferred(candidate, position->second)) position->second = candidate;
}

TtsCustomLexicon::Map selected(const std::unordered_map<std::string, Candidate>& best) {
    TtsCustomLexicon::Map map;
    map.reserve(best.size());
    for (const auto& [key, candidate] : best) map.emplace(key, *candidate.phonemes);
    return map;
}

}  // namespace

TtsCustomLexicon::TtsCustomLexicon(const Map& entries) {
    entries_.reserve(entries.size());
    for (const auto& [word, phonemes] : entries) {
        std::string key = composed(word);
        const bool alreadyComposed = key == word;
        const auto [position, inserted] = entries_.try_emplace(std::move(key), phonemes);
        // Two spellings of one word: the one given in composed form wins.
        if (!inserted && alreadyComposed) position->second = phonemes;
    }

    std::unordered_map<std::string, Candidate> lowercaseBest;
    std::unordered_map<std::string, Candidate> normalizedBest;
    lowercaseBest.reserve(entries_.size());
    normalizedBest.reserve(entries_.size());
    for (const auto& [word, phonemes] : entries_) {
        std::string lower = lowercasedComposed(word);
        const bool lowerIsWord = lower == word;
        offer(lowercaseBest, std::move(lower), Candidate{&word, &phonemes, lowerIsWord});
        std::string normalized = normalizeForLookup(word);
        if (normalized.empty()) continue;
        const bool normalizedIsWord = normalized == word;
        offer(normalizedBest, std::move(normalized), Candidate{&word, &phonemes, normalizedIsWord});
    }
    lowercaseEntries_ = selected(lowercaseBest);
    normalizedEntries_ = selected(normalizedBest);
}

const TtsCustomLexicon& TtsCustomLexicon::empty() {
    static const TtsCustomLexicon instance;
    return instance;
}

TtsCustomLexicon TtsCustomLexicon::load(const fs::path& file) {
    const std::string text = platform::readUTF8Text(file);
    return parse(text);
}

TtsCustomLexicon TtsCustomLexicon::parse(std::string_view text) {
    Map entries;
    for (const Line& line : splitLines(text)) {
        if (!platform::isValidUTF8(line.bytes)) throw formatError(line.number, ": not valid UTF-8");
        const std::vector<char32_t> lineScalars = scalars(line.bytes);
        const std::u32string_view content = trimmed(std::u32string_view(lineScalars.data(), lineScalars.size()));
        if (content.empty() || content.front() == U'#') continue;

        const std::size_t separator = content.find(U'=');
        if (separator == std::u32string_view::npos) throw formatError(line.number, ": missing '=' separator");
        const std::string word = utf8(trimmed(content.substr(0, separator)));
        const std::string phonemeText = utf8(trimmed(content.substr(separator + 1)));
        if (word.empty()) throw formatError(line.number, ": empty word");
        if (phonemeText.empty()) throw formatError(line.number, ": empty phonemes for '" + word + "'");
        std::vector<std::string> tokens = parsePhonemes(phonemeText);
        if (tokens.empty()) throw formatError(line.number, ": no valid phonemes for '" + word + "'");
        entries.insert_or_assign(composed(word), std::move(tokens));
    }
    return TtsCustomLexicon(entries);
}

TtsCustomLexicon TtsCustomLexicon::merged(const TtsCustomLexicon& other) const {
    Map combined = entries_;
    for (const auto& [word, phonemes] : other.entries_) combined.insert_or_assign(word, phonemes);
    return TtsCustomLexicon(combined);
}

std::optional<std::vector<std::string>> TtsCustomLexicon::phonemes(std::string_view word) const {
    const std::string exact = composed(word);
    if (const auto found = entries_.find(exact); found != entries_.end()) return found->second;
    if (const auto found = lowercaseEntries_.find(lowercasedComposed(exact)); found != lowercaseEntries_.end()) {
        return found->second;
    }
    const std::string normalized = normalizeForLookup(exact);
    if (normalized.empty()) return std::nullopt;
    if (const auto found = normalizedEntries_.find(normalized); found != normalizedEntries_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::string TtsCustomLexicon::normalizeForLookup(std::string_view word) {
    const std::string lower = lowercasedComposed(word);
    std::string normalized;
    normalized.reserve(lower.size());
    if (isASCII(lower)) {
        for (const char c : lower) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') normalized.push_back(c);
        }
        return normalized;
    }
    for (const std::string_view character : platform::text::characters(lower)) {
        const std::vector<char32_t> characterScalars = scalars(character);
        if (characterScalars.size() == 1 && isApostrophe(characterScalars.front())) {
            normalized.push_back('\'');
            continue;
        }
        for (const char32_t scalar : characterScalars) {
            if (keptByNormalization(scalar)) appendScalar(normalized, scalar);
        }
    }
    return composed(normalized);
}

std::vector<std::string> TtsCustomLexicon::parsePhonemes(std::string_view text) {
    std::vector<std::string> tokens;
    bool pendingBreak = false;
    for (const std::string_view character : platform::text::characters(text)) {
        if (platform::text::isWhiteSpace(platform::text::firstScalar(character))) {
            pendingBreak = !tokens.empty();
            continue;
        }
        if (pendingBreak) tokens.emplace_back(" ");
        pendingBreak = false;
        tokens.emplace_back(character);
    }
    return tokens;
}

}  // namespace sonavex
