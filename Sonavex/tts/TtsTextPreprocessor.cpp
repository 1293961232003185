// The front end's steps run in a fixed order, each on the text the one
// before it returned. Forced pronunciations from SSML are found first, so
// each carries the position of its word through every later rewrite and is
// given the index of that word in the final text, counted in the same walk
// that indexes the inline overrides.
//
// The scans written by hand here (ranges, aliases, inline overrides) find in
// one pass where a pattern could match, remembering where each search for a
// closing character ended, so that text of many unclosed brackets costs time
// in proportion to its length; the patterns themselves confirm each match.
#include "Sonavex/tts/TtsTextPreprocessor.h"

#include <array>
#include <cstdint>

#include "Sonavex/tts/SSMLProcessor.h"
#include "Sonavex/tts/SSMLTypes.h"
#include "Sonavex/tts/TtsAddressMask.h"
#include "Sonavex/tts/TtsNumberForms.h"
#include "Sonavex/tts/TtsTextEdits.h"
#include "Sonavex/tts/TtsTextScanning.h"
#include "Sonavex/tts/TtsWordingSteps.h"
#include "Sonavex/tts/Utf8Scalars.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace text = platform::text;

namespace {

// Whitespace and newlines: the same set as the White_Space property.
bool isWhitespace(char32_t c) {
    return text::isWhiteSpace(c);
}

bool isDecimalDigit(char32_t c) {
    return text::generalCategory(c) == text::GeneralCategory::decimalDigitNumber;
}

std::size_t skipWhitespace(std::string_view s, std::size_t from, std::size_t limit) {
    while (from < limit && isWhitespace(utf8::scalarAt(s, from))) from += utf8::scalarLength(s, from);
    return from;
}

// The end of the last scalar before `from` (and not before `floor`) that is
// not whitespace; `floor` when there is none.
std::size_t skipWhitespaceBack(std::string_view s, std::size_t from, std::size_t floor) {
    while (from > floor) {
        const std::size_t start = utf8::previousScalarStart(s, from);
        if (!isWhitespace(utf8::scalarAt(s, start))) break;
        from = start;
    }
    return from;
}

std::string straightenQuotes(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in.compare(i, 2, "\xE2\x80") == 0 && i + 2 < in.size()) {
            const auto third = static_cast<unsigned char>(in[i + 2]);
            if (third == 0x98 || third == 0x99 || third == 0x9C || third == 0x9D) {
                out += third <= 0x99 ? '\'' : '"';
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// 1,234,567 -> 1234567: a comma between two decimal digits goes.
std::string removeDigitGrouping(std::string_view s, std::vector<std::size_t>* positions) {
    std::vector<TtsTextReplacement> removals;
    for (std::size_t comma = s.find(','); comma != std::string_view::npos; comma = s.find(',', comma + 1)) {
        if (comma == 0 || comma + 1 >= s.size()) continue;
        if (isDecimalDigit(utf8::scalarAt(s, utf8::previousScalarStart(s, comma))) &&
            isDecimalDigit(utf8::scalarAt(s, comma + 1)))
            removals.push_back({comma, comma + 1, {}});
    }
    return applyTtsReplacements(s, removals, positions);
}

std::size_t currencySymbolLength(std::string_view s, std::size_t at) {
    if (s.compare(at, 1, "$") == 0) return 1;
    if (s.compare(at, 2, "\xC2\xA3") == 0) return 2;      // £
    if (s.compare(at, 3, "\xE2\x82\xAC") == 0) return 3;  // €
    return 0;
}

bool digitAt(std::string_view s, std::size_t at) {
    return at < s.size() && isDecimalDigit(utf8::scalarAt(s, at));
}

std::size_t digitRunEnd(std::string_view s, std::size_t at) {
    while (digitAt(s, at)) at += utf8::scalarLength(s, at);
    return at;
}

// 5-10 -> 5 to 10, $5-$10 -> $5 to $10: ([\$£€]?\d+)-([\$£€]?\d+), left to
// right without overlap. A digit run decides alone whether a match can start
// in it, so each run is read once however many places the pattern would try.
std::string processRanges(std::string_view s, std::vector<std::size_t>* positions) {
    static const text::Regex pattern("([\\$£€]?\\d+)-([\\$£€]?\\d+)");
    if (s.find('-') == std::string_view::npos) return std::string(s);
    text::RegexSpanMatcher matcher(pattern, s);
    std::vector<TtsTextReplacement> replacements;
    std::size_t runStart = std::string_view::npos;  // the digit run last read, and its end
    std::size_t runEnd = 0;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t symbol = currencySymbolLength(s, at);
        const std::size_t digits = at + symbol;
        if (!digitAt(s, digits)) {
            at += utf8::scalarLength(s, at);
            continue;
        }
        if (runStart == std::string_view::npos || digits < runStart || digits >= runEnd) {
            runStart = digits;
            runEnd = digitRunEnd(s, digits);
        }
        std::size_t second = runEnd + 1;
        if (runEnd < s.size() && s[runEnd] == '-') {
            second += currencySymbolLength(s, second);
            if (digitAt(s, second)) {
                const std::size_t end = digitRunEnd(s, second);
                if (const auto match = matcher.matchExactly(at, end)) {
                    replacements.push_back(
                        {at, end, std::string(*match->group(s, 1)) + " to " + std::string(*match->group(s, 2))});
                    at = end;
                    continue;
                }
            }
        }
        at += utf8::scalarLength(s, at);
    }
    return applyTtsReplacements(s, replacements, positions);
}

// What the bracket scans of one text remember between spans: where the next
// ")" is, and how the whitespace before it ends. Spans are asked about at
// positions that only grow.
class SpanScan {
public:
    explicit SpanScan(std::string_view text) : text_(text), nextParenthesis_(text, ')') {}

    std::string_view text() const { return text_; }
    std::size_t closingParenthesis(std::size_t from) { return nextParenthesis_.at(from); }

    // The end of the text before `parenthesis` without its trailing
    // whitespace (not before `floor`).
    std::size_t trimmedEnd(std::size_t parenthesis, std::size_t floor) {
        if (parenthesis != trimmedFor_) {
            trimmedFor_ = parenthesis;
            trimmedEnd_ = skipWhitespaceBack(text_, parenthesis, 0);
            innerTrimmedFor_ = std::string_view::npos;
        }
        return std::max(trimmedEnd_, floor);
    }

    // The same for the text before the "/" that ends `parenthesis`'s inner text.
    std::size_t innerTrimmedEnd(std::size_t parenthesis, std::size_t slash, std::size_t floor) {
        if (parenthesis != innerTrimmedFor_) {
            innerTrimmedFor_ = parenthesis;
            innerTrimmedEnd_ = skipWhitespaceBack(text_, slash, 0);
        }
        return std::max(innerTrimmedEnd_, floor);
    }

private:
    std::string_view text_;
    NextByte nextParenthesis_;
    std::size_t trimmedFor_ = std::string_view::npos;
    std::size_t trimmedEnd_ = 0;
    std::size_t innerTrimmedFor_ = std::string_view::npos;
    std::size_t innerTrimmedEnd_ = 0;
};

std::optional<TtsTextPreprocessor::PhoneticSpan> parseSpan(SpanScan& scan, std::size_t start) {
    const std::string_view s = scan.text();
    const std::size_t bracket = s.find_first_of("[]", start + 1);
    if (bracket == std::string_view::npos || s[bracket] == '[') return std::nullopt;
    if (bracket + 1 >= s.size() || s[bracket + 1] != '(') return std::nullopt;
    const std::size_t open = bracket + 2;
    const std::size_t close = scan.closingParenthesis(open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t innerBegin = skipWhitespace(s, open, close);
    const std::size_t innerEnd = scan.trimmedEnd(close, innerBegin);
    if (innerEnd - innerBegin < 2 || s[innerBegin] != '/' || s[innerEnd - 1] != '/') return std::nullopt;
    const std::size_t rawBegin = skipWhitespace(s, innerBegin + 1, innerEnd - 1);
    const std::size_t rawEnd = scan.innerTrimmedEnd(close, innerEnd - 1, rawBegin);
    if (rawEnd <= rawBegin) return std::nullopt;
    TtsTextPreprocessor::PhoneticSpan span;
    span.raw = std::string(s.substr(rawBegin, rawEnd - rawBegin));
    auto [tokens, scalarTokens] = TtsTextPreprocessor::tokenizePhonemeString(span.raw);
    if (tokens.empty() && scalarTokens.empty()) return std::nullopt;
    span.word = std::string(s.substr(start + 1, bracket - start - 1));
    span.tokens = std::move(tokens);
    span.scalarTokens = std::move(scalarTokens);
    span.next = close + 1;
    return span;
}

// [word](alias) -> alias; [word](/phonemes/) stays for the inline overrides.
// A match of the alias pattern at a "[" is decided by the first bracket after
// it, the first ")" after its "](" and the whitespace at both ends of what
// lies between, all found once for the whole text.
std::string processAliasReplacement(std::string_view s, std::vector<std::size_t>* positions) {
    if (s.find('[') == std::string_view::npos || s.find("](") == std::string_view::npos) return std::string(s);
    text::RegexSpanMatcher matcher(TtsTextPreprocessor::aliasRegex(), s);
    SpanScan scan(s);
    std::vector<TtsTextReplacement> replacements;
    std::size_t start = s.find('[');
    while (start != std::string_view::npos) {
        const std::size_t bracket = s.find_first_of("[]", start + 1);
        if (bracket == std::string_view::npos) break;
        if (s[bracket] == '[') {
            start = bracket;
            continue;
        }
        std::size_t nextStart = s.find('[', bracket + 1);
        const std::size_t wordScalars = utf8::scalarCount(s.substr(start + 1, bracket - start - 1));
        if (wordScalars >= 1 && wordScalars <= 256 && bracket + 1 < s.size() && s[bracket + 1] == '(') {
            const std::size_t open = bracket + 2;
            const std::size_t close = scan.closingParenthesis(open);
            if (close == std::string_view::npos) break;  // no later "[" has a ")" after it either
            const std::size_t aliasBegin = skipWhitespace(s, open, close);
            // All whitespace: the shortest alias is its last scalar.
            const std::size_t aliasEnd = aliasBegin == close ? close : scan.trimmedEnd(close, aliasBegin);
            const bool fits = close > open && (aliasBegin == close ||
                                               (aliasEnd - aliasBegin <= 4 * 512 &&
                                                utf8::scalarCount(s.substr(aliasBegin, aliasEnd - aliasBegin)) <= 512));
            if (fits) {
                if (const auto match = matcher.matchExactly(start, close + 1)) {
                    const std::string_view alias = utf8::trimmed(*match->group(s, 1), isWhitespace);
                    const bool inlineOverride = alias.size() >= 2 && alias.front() == '/' && alias.back() == '/';
                    if (!inlineOverride) replacements.push_back({start, close + 1, std::string(alias)});
                    nextStart = s.find('[', close + 1);
                }
            }
        }
        start = nextStart;
    }
    return applyTtsReplacements(s, replacements, positions);
}

struct PhoneticReplacement {
    std::string text;
    std::vector<TtsPhoneticOverride> overrides;
    std::vector<std::int64_t> wordsBeforePositions;
};

// [word](/phonemes/) -> word, with an override at its index; also gives the
// index of the word at each of `positions` (ascending bytes of `s`).
PhoneticReplacement processPhoneticReplacement(std::string_view s, const std::vector<std::size_t>& positions) {
    PhoneticReplacement result;
    if (s.find('[') == std::string_view::npos && positions.empty()) {
        result.text = std::string(s);
        return result;
    }
    SpanScan scan(s);
    TtsWordCounter counter(true);
    std::vector<TtsTextReplacement> spans;
    auto& indexes = result.wordsBeforePositions;
    indexes.reserve(positions.size());
    const auto indexUntil = [&](std::size_t limit, std::int64_t index) {
        while (indexes.size() < positions.size() && positions[indexes.size()] < limit) indexes.push_back(index);
    };
    std::size_t resumeAt = 0;  // a span's end; characters before it were taken by the span
    for (std::string_view character : text::characters(s)) {
        std::size_t begin = static_cast<std::size_t>(character.data() - s.data());
        const std::size_t end = begin + character.size();
        if (end <= resumeAt) continue;
        if (begin < resumeAt) {
            // A span ended inside this character: the rest reads on its own.
            character = s.substr(resumeAt, end - resumeAt);
            begin = resumeAt;
        }
        indexUntil(begin, counter.wordsBefore());
        if (character == "[") {
            if (auto span = parseSpan(scan, begin)) {
                const std::string word = text::composed(utf8::trimmed(span->word, isWhitespace));
                if (!word.empty()) {
                    counter.endWord();
                    const std::int64_t wordIndex = counter.wordsBefore();
                    indexUntil(span->next, wordIndex);
                    for (std::string_view wordCharacter : text::characters(word)) counter.add(wordCharacter);
                    result.overrides.push_back(TtsPhoneticOverride{
                        wordIndex, std::move(span->tokens), std::move(span->scalarTokens), std::move(span->raw), word});
                    spans.push_back({begin, span->next, word});
                    resumeAt = span->next;
                    continue;
                }
            }
        }
        indexUntil(begin + 1, counter.wordsBefore());
        while (indexes.size() < positions.size() && positions[indexes.size()] < end) {
            // A position inside a character sees only its first part.
            TtsWordCounter partial = counter;
            partial.add(character.substr(0, positions[indexes.size()] - begin));
            indexes.push_back(partial.wordsBefore());
        }
        counter.add(character);
    }
    indexUntil(std::string_view::npos, counter.wordsBefore());
    result.text = applyTtsReplacements(s, spans);
    return result;
}

}  // namespace

const text::Regex& TtsTextPreprocessor::aliasRegex() {
    static const text::Regex pattern("\\[[^\\[\\]]{1,256}\\]\\(\\s*([^\\)]{1,512}?)\\s*\\)");
    return pattern;
}

std::optional<TtsTextPreprocessor::PhoneticSpan> TtsTextPreprocessor::parsePhoneticSpan(std::string_view s,
                                                                                        std::size_t start) {
    if (start >= s.size() || s[start] != '[') return std::nullopt;
    SpanScan scan(s);
    return parseSpan(scan, start);
}

std::pair<std::vector<std::string>, std::vector<std::string>> TtsTextPreprocessor::tokenizePhonemeString(
    std::string_view phonemes) {
    const std::string_view trimmed = utf8::trimmed(phonemes, isWhitespace);
    if (trimmed.empty()) return {};
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < trimmed.size()) {
        at = skipWhitespace(trimmed, at, trimmed.size());
        std::size_t end = at;
        while (end < trimmed.size() && !isWhitespace(utf8::scalarAt(trimmed, end)))
            end += utf8::scalarLength(trimmed, end);
        if (end > at) tokens.emplace_back(trimmed.substr(at, end - at));
        at = end;
    }
    if (tokens.size() < 2) tokens = {std::string(trimmed)};
    return {std::move(tokens), utf8::scalarStrings(trimmed)};
}

std::vector<TtsPhoneticOverride> TtsTextPreprocessor::mergePhoneticOverrides(
    std::vector<TtsPhoneticOverride> ssmlOverrides, std::vector<TtsPhoneticOverride> markdownOverrides) {
    if (ssmlOverrides.empty()) return markdownOverrides;
    if (markdownOverrides.empty()) return ssmlOverrides;
    std::vector<TtsPhoneticOverride> merged;
    merged.reserve(ssmlOverrides.size() + markdownOverrides.size());
    auto ssml = ssmlOverrides.begin();
    auto markdown = markdownOverrides.begin();
    while (ssml != ssmlOverrides.end() && markdown != markdownOverrides.end()) {
        if (ssml->wordIndex <= markdown->wordIndex)
            merged.push_back(std::move(*ssml++));
        else
            merged.push_back(std::move(*markdown++));
    }
    std::move(ssml, ssmlOverrides.end(), std::back_inserter(merged));
    std::move(markdown, markdownOverrides.end(), std::back_inserter(merged));
    return merged;
}

TtsPreprocessingResult TtsTextPreprocessor::preprocessDetailed(std::string_view input) {
    const std::string straight = straightenQuotes(text::wellFormedUtf8(input));

    SSMLProcessor::Rewrite ssml = SSMLProcessor::rewrite(straight);
    // Where each phoneme element's content begins, carried through every step.
    std::vector<std::size_t> positions = std::move(ssml.contentStarts);

    const TtsAddressMask addresses(ssml.text, &positions);
    std::string current = removeDigitGrouping(addresses.maskedText(), &positions);
    // Forms that join several numbers into one are read before the range,
    // decimal and whole-number steps could take them apart.
    const TtsNumberForms forms(&positions);
    current = forms.processTelephoneNumbers(current);
    current = forms.processDates(current);
    current = forms.processNetworkAddresses(current);
    current = processRanges(current, &positions);
    current = forms.processSigns(current);
    const TtsWordingSteps steps(&positions);
    current = steps.processCurrencies(current);
    current = steps.processPercentages(current);
    current = steps.processTimes(current);
    current = steps.processFractions(current);
    current = steps.processOrdinals(current);
    current = steps.processPerUnits(current);
    current = steps.processDecimalNumbers(current);
    for (const auto* table :
         {&TtsWordingSteps::weightUnits(), &TtsWordingSteps::volumeUnits(), &TtsWordingSteps::lengthUnits(),
          &TtsWordingSteps::temperatureUnits(), &TtsWordingSteps::timeUnits()})
        current = steps.processUnits(current, *table);
    current = steps.processCommonAbbreviations(current);
    current = processAliasReplacement(current, &positions);
    current = steps.spellOutWholeNumbers(current);
    current = addresses.restored(current, &positions);

    PhoneticReplacement inline_ = processPhoneticReplacement(current, positions);
    for (std::size_t i = 0; i < ssml.overrides.size(); ++i)
        ssml.overrides[i].wordIndex = inline_.wordsBeforePositions[i];
    return {std::move(inline_.text), mergePhoneticOverrides(SSMLProcessor::sortedByWord(std::move(ssml.overrides)),
                                                            std::move(inline_.overrides))};
}

}  // namespace sonavex
