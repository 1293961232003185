#include "Sonavex/vocabulary/CustomVocabularyContext.h"

#include <algorithm>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/vocabulary/CtcTokenizer.h"
#include "Sonavex/vocabulary/CustomVocabularyConfig.h"
#include "Sonavex/vocabulary/UnicodeText.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/FileContents.h"

namespace sonavex {

namespace fs = std::filesystem;
namespace ut = unicode_text;

namespace {

constexpr float kSimpleFormatWeight = 10.0f;

struct SanitizedTerm {
    std::string sanitized;
    std::vector<std::string> warnings;
};

bool containsAny(const std::vector<char32_t>& points, bool (*test)(char32_t) noexcept) {
    for (char32_t c : points)
        if (test(c)) return true;
    return false;
}

bool isAllowedCharacter(char32_t c) noexcept {
    return ut::isLetterOrMark(c) || ut::isHorizontalWhitespace(c) || c == U'-' || c == U'\'';
}

SanitizedTerm sanitizeVocabularyTerm(const std::string& text) {
    SanitizedTerm result{text, {}};
    std::vector<char32_t> points = ut::codePoints(text);
    if (containsAny(points, &ut::isControlOrFormat)) {
        result.warnings.emplace_back("contains control characters");
        // Line breaks and whitespace other than the plain space go; other
        // control and format characters (joiners, say) stay.
        result.sanitized.clear();
        for (const std::string& character : ut::graphemes(text)) {
            const char32_t first = ut::codePoints(character).front();
            if (ut::isLineBreak(first)) continue;
            if (ut::isWhitespace(first) && character != " ") continue;
            result.sanitized += character;
        }
        points = ut::codePoints(result.sanitized);
    }
    // Plain ASCII has nothing to fold.
    const bool beyondASCII = std::any_of(points.begin(), points.end(), [](char32_t c) { return c >= 0x80; });
    if (beyondASCII && ut::withoutMarks(result.sanitized) != ut::nfc(result.sanitized))
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    if (containsAny(points, &ut::isDecimalDigit)) result.warnings.emplace_back("contains numbers");
    for (char32_t c : points) {
        if (!isAllowedCharacter(c)) {
            result.warnings.emplace_back("contains unusual characters");
            break;
        }
    }
    return result;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> kept;
    for (const std::string& alias : aliases) {
        std::string sanitized = sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

bool isWhitespaceOrLineBreak(char32_t c) noexcept {
    return ut::isWhitespace(c) || ut::isLineBreak(c);
}

// Splits at LF, CR, CR LF (one break), VT, FF, U+0085, U+2028 and U+2029,
// dropping empty lines.
std::vector<std::string> nonEmptyLines(const std::string& content) {
    std::vector<std::string> lines;
    std::string current;
    auto finish = [&] {
        if (!current.empty()) lines.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < content.size();) {
        const auto byte = static_cast<unsigned char>(content[i]);
        if (byte == '\n' || byte == '\v' || byte == '\f') {
            finish();
            ++i;
        } else if (byte == '\r') {
            finish();
            i += (i + 1 < content.size() && content[i + 1] == '\n') ? 2 : 1;
        } else if (byte == 0xC2 && i + 1 < content.size() && static_cast<unsigned char>(content[i + 1]) == 0x85) {
            finish();
            i += 2;
        } else if (byte == 0xE2 && i + 2 < content.size() && static_cast<unsigned char>(content[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(content[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(content[i + 2]) == 0xA9)) {
            finish();
            i += 3;
        } else {
            current += content[i];
            ++i;
        }
    }
    finish();
    return lines;
}

std::vector<std::string> aliasPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        if (!piece.empty()) {
            std::string trimmedPiece(ut::trimmed(piece, &ut::isHorizontalWhitespace));
            if (!trimmedPiece.empty()) pieces.push_back(std::move(trimmedPiece));
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

}  // namespace

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& from) {
    const AppLogger logger("CustomVocabulary");
    const CustomVocabularyConfig config =
        platform::parseJson(platform::readWholeFile(from)).get<CustomVocabularyConfig>();

    CustomVocabularyContext context;
    for (const CustomVocabularyTerm& term : config.terms) {
        SanitizedTerm sanitized = sanitizeVocabularyTerm(term.text);
        if (!sanitized.warnings.empty())
            logger.warning("Term '" + term.text + "': " + joined(sanitized.warnings, ", "));
        if (sanitized.sanitized.empty()) {
            logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        std::optional<std::vector<std::string>> aliases;
        if (term.aliases) aliases = sanitizedAliases(*term.aliases);
        context.terms.emplace_back(std::move(sanitized.sanitized), term.weight, std::move(aliases), term.tokenIds,
                                   term.ctcTokenIds);
    }
    if (config.alpha) context.alpha = *config.alpha;
    if (config.minCtcScore) context.minCtcScore = *config.minCtcScore;
    if (config.minSimilarity) context.minSimilarity = *config.minSimilarity;
    if (config.minCombinedConfidence) context.minCombinedConfidence = *config.minCombinedConfidence;
    if (config.minTermLength) context.minTermLength = *config.minTermLength;
    return context;
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& from) {
    const std::string content = platform::readUTF8Text(from);
    CustomVocabularyContext context;
    for (const std::string& rawLine : nonEmptyLines(content)) {
        const std::string line(ut::trimmed(rawLine, &isWhitespaceOrLineBreak));
        if (line.empty() || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            std::string text = sanitizeVocabularyTerm(line).sanitized;
            if (!text.empty()) context.terms.emplace_back(std::move(text), kSimpleFormatWeight);
            continue;
        }
        std::string text = sanitizeVocabularyTerm(std::string(ut::trimmed(std::string_view(line).substr(0, colon),
                                                                          &ut::isHorizontalWhitespace)))
                               .sanitized;
        if (text.empty()) continue;
        const std::vector<std::string> pieces = aliasPieces(std::string_view(line).substr(colon + 1));
        context.terms.emplace_back(std::move(text), kSimpleFormatWeight, sanitizedAliases(pieces));
    }
    return context;
}

std::pair<CustomVocabularyContext, CtcModels> CustomVocabularyContext::loadWithCtcTokens(const std::string& from,
                                                                                         CtcModelVariant ctcVariant) {
    const fs::path folder = CtcModels::download(std::nullopt, ctcVariant, false);
    CtcModels models = CtcModels::load(folder, ctcVariant);
    // The models go out of scope with the exception when the file fails.
    const CustomVocabularyContext loaded = loadFromSimpleFormat(fs::path(from));
    const CtcTokenizer tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));

    CustomVocabularyContext context;
    for (const CustomVocabularyTerm& term : loaded.terms) {
        std::vector<int> ids = tokenizer.encode(term.text);
        if (ids.empty()) continue;
        context.terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids));
    }
    return {std::move(context), std::move(models)};
}

}  // namespace sonavex
