#include "Sonavex/tts/SSMLProcessor.h"

#include <algorithm>

#include "Sonavex/tts/SSMLMarkup.h"
#include "Sonavex/tts/SSMLTagParser.h"
#include "Sonavex/tts/SayAsInterpreter.h"
#include "Sonavex/tts/Utf8Scalars.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace text = platform::text;

namespace {

bool isSpaceOrTab(char32_t c) {
    return c == U'\t' || text::generalCategory(c) == text::GeneralCategory::spaceSeparator;
}

using SSMLMarkup::decodeReferences;

// Each element's replacement, its references decoded; a say-as element's
// rendering is text of its own and is not decoded again.
struct Overloaded {
    std::string operator()(const SSMLParsedTag::Sub& sub) const { return decodeReferences(sub.alias); }
    std::string operator()(const SSMLParsedTag::SayAs& sayAs) const {
        const std::optional<std::string> format =
            sayAs.format ? std::optional<std::string>(decodeReferences(*sayAs.format)) : std::nullopt;
        return SayAsInterpreter::interpret(decodeReferences(sayAs.content), decodeReferences(sayAs.interpretAs),
                                           format ? std::optional<std::string_view>(*format) : std::nullopt);
    }
    std::string operator()(const SSMLParsedTag::Phoneme& phoneme) const { return decodeReferences(phoneme.content); }
};

}  // namespace

SSMLProcessor::Rewrite SSMLProcessor::rewrite(std::string_view wellFormed) {
    Rewrite result;
    if (wellFormed.find('<') == std::string_view::npos && wellFormed.find('&') == std::string_view::npos) {
        result.text = std::string(wellFormed);
        return result;
    }
    // Structure tags go first, so the elements inside them read as elements;
    // references are decoded in each piece as it is copied, after the
    // elements were found.
    const std::optional<std::string> stripped = SSMLMarkup::withoutStructureTags(wellFormed);
    const std::string_view in = stripped ? std::string_view(*stripped) : wellFormed;
    const std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(in);
    // Tags come last first and never overlap; building the text from the
    // first to the last gives what replacing from the last would, and tells
    // where each content lands.
    result.text.reserve(in.size());
    std::size_t copied = 0;
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {
        SSMLMarkup::appendDecodingReferences(result.text, in.substr(copied, tag->range.begin - copied));
        const std::string replacement = std::visit(Overloaded{}, tag->type);
        if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag->type)) {
            result.contentStarts.push_back(result.text.size());
            const std::string ph = decodeReferences(phoneme->ph);
            TtsPhoneticOverride override;
            override.tokens = tokenizePhonemes(ph);
            override.scalarTokens = utf8::scalarStrings(ph);
            override.raw = ph;
            override.word = std::string(utf8::trimmed(replacement, isSpaceOrTab));
            result.overrides.push_back(std::move(override));
        }
        result.text += replacement;
        copied = tag->range.end;
    }
    SSMLMarkup::appendDecodingReferences(result.text, in.substr(copied));
    return result;
}

SSMLProcessingResult SSMLProcessor::process(std::string_view in) {
    const std::string wellFormed = text::wellFormedUtf8(in);
    Rewrite rewritten = rewrite(wellFormed);
    const auto indexes = countWordsBefore(rewritten.text, rewritten.contentStarts);
    for (std::size_t i = 0; i < indexes.size(); ++i) rewritten.overrides[i].wordIndex = indexes[i];
    return {std::move(rewritten.text), sortedByWord(std::move(rewritten.overrides))};
}

std::vector<std::int64_t> SSMLProcessor::countWordsBefore(std::string_view s,
                                                          const std::vector<std::size_t>& positions) {
    std::vector<std::int64_t> counts;
    counts.reserve(positions.size());
    if (positions.empty()) return counts;
    TtsWordCounter counter;
    std::size_t offset = 0;
    for (std::string_view character : text::characters(s)) {
        const std::size_t end = offset + character.size();
        while (counts.size() < positions.size() && positions[counts.size()] < end) {
            const std::size_t position = positions[counts.size()];
            if (position <= offset) {
                counts.push_back(counter.wordsBefore());
            } else {
                // A position inside a character sees only its first part.
                TtsWordCounter partial = counter;
                partial.add(character.substr(0, position - offset));
                counts.push_back(partial.wordsBefore());
            }
        }
        counter.add(character);
        offset = end;
    }
    while (counts.size() < positions.size()) counts.push_back(counter.wordsBefore());
    return counts;
}

std::vector<std::string> SSMLProcessor::tokenizePhonemes(std::string_view ph) {
    const std::string_view trimmedPh = utf8::trimmed(ph, isSpaceOrTab);
    if (trimmedPh.find(' ') == std::string_view::npos) return {std::string(trimmedPh)};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmedPh.size()) {
        std::size_t space = trimmedPh.find(' ', start);
        if (space == std::string_view::npos) space = trimmedPh.size();
        if (space > start) tokens.emplace_back(trimmedPh.substr(start, space - start));
        start = space + 1;
    }
    return tokens;
}

std::vector<TtsPhoneticOverride> SSMLProcessor::sortedByWord(std::vector<TtsPhoneticOverride> overrides) {
    std::reverse(overrides.begin(), overrides.end());
    std::stable_sort(
        overrides.begin(), overrides.end(),
        [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    return overrides;
}

}  // namespace sonavex
