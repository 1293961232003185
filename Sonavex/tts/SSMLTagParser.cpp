// Each element is found by its pattern, <name\s+([^>]+)>([^<]*)</name>, in any
// letter case. Left to itself the pattern retries from every "<" the search
// for the ">" that follows it, so a long text of unclosed tags would cost time
// in the square of its length. Such a match is fixed by three landmarks: the
// first ">" after the name, the first "<" after that, and the closing tag
// there. The scan finds them once for all candidates, remembering where each
// search ended, and hands the pattern only the stretch that can match.
#include "Sonavex/tts/SSMLTagParser.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "Sonavex/tts/TtsTextScanning.h"
#include "Sonavex/tts/Utf8Scalars.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace text = platform::text;

namespace {

using Attributes = std::string_view;

struct Element {
    std::string_view name;
    const text::Regex& pattern;
    std::function<std::optional<SSMLParsedTag::TagType>(Attributes, std::string_view content)> build;
};

const text::Regex& elementPattern(std::string_view name) {
    static const text::Regex phoneme("<phoneme\\s+([^>]+)>([^<]*)</phoneme>", text::Regex::Case::insensitive);
    static const text::Regex sub("<sub\\s+([^>]+)>([^<]*)</sub>", text::Regex::Case::insensitive);
    static const text::Regex sayAs("<say-as\\s+([^>]+)>([^<]*)</say-as>", text::Regex::Case::insensitive);
    return name == "phoneme" ? phoneme : name == "sub" ? sub : sayAs;
}

// Group 1 of the attribute's first match in the attribute text.
std::optional<std::string> attribute(Attributes attributes, std::string_view name) {
    static const text::Regex ph("\\bph\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::Case::insensitive);
    static const text::Regex alphabet("\\balphabet\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::Case::insensitive);
    static const text::Regex alias("\\balias\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::Case::insensitive);
    static const text::Regex interpretAs("\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::Case::insensitive);
    static const text::Regex format("\\bformat\\s*=\\s*[\"']([^\"']*)[\"']", text::Regex::Case::insensitive);
    const text::Regex& pattern = name == "ph"         ? ph
                                 : name == "alphabet" ? alphabet
                                 : name == "alias"    ? alias
                                 : name == "format"   ? format
                                                      : interpretAs;
    const auto matches = pattern.findAll(attributes);
    if (!matches || matches->empty()) return std::nullopt;
    return std::string(*matches->front().group(attributes, 1));
}

const std::vector<Element>& elements() {
    static const std::vector<Element> all = {
        {"phoneme", elementPattern("phoneme"),
         [](Attributes attributes, std::string_view content) -> std::optional<SSMLParsedTag::TagType> {
             auto ph = attribute(attributes, "ph");
             if (!ph) return std::nullopt;
             return SSMLParsedTag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), std::move(*ph),
                                           std::string(content)};
         }},
        {"sub", elementPattern("sub"),
         [](Attributes attributes, std::string_view content) -> std::optional<SSMLParsedTag::TagType> {
             auto alias = attribute(attributes, "alias");
             if (!alias) return std::nullopt;
             return SSMLParsedTag::Sub{std::move(*alias), std::string(content)};
         }},
        {"say-as", elementPattern("say-as"),
         [](Attributes attributes, std::string_view content) -> std::optional<SSMLParsedTag::TagType> {
             auto interpretAs = attribute(attributes, "interpret-as");
             if (!interpretAs) return std::nullopt;
             return SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(attributes, "format"),
                                         std::string(content)};
         }},
    };
    return all;
}

// The end of `name` written at `at` in any letter case (by simple case
// folding, as the pattern compares), or nothing.
std::optional<std::size_t> nameEnd(std::string_view s, std::size_t at, std::string_view name) {
    for (char expected : name) {
        if (at >= s.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(s[at]);
        if (byte < 0x80) {
            if (std::tolower(byte) != static_cast<unsigned char>(expected)) return std::nullopt;
            ++at;
            continue;
        }
        const std::size_t length = utf8::scalarLength(s, at);
        if (text::caseFolded(s.substr(at, length)) != std::string(1, expected)) return std::nullopt;
        at += length;
    }
    return at;
}

// One pass of one element pattern, left to right without overlap, as the
// pattern's own search would go.
void enumerateMatches(std::string_view s, const Element& element, std::vector<SSMLParsedTag>& tags) {
    text::RegexSpanMatcher matcher(element.pattern, s);
    // Candidates, the ">" after each name and the "<" after that ">" each move
    // forward only, so each gets a search of its own.
    NextByte nextOpen(s, '<');
    NextByte nextClose(s, '>');
    NextByte nextOpenAfterTag(s, '<');
    std::size_t position = 0;
    while (true) {
        const std::size_t start = nextOpen.at(position);
        if (start == std::string_view::npos) return;
        position = start + 1;
        const auto afterName = nameEnd(s, start + 1, element.name);
        if (!afterName || *afterName >= s.size() || !text::isRegexSpace(utf8::scalarAt(s, *afterName))) continue;
        const std::size_t tagEnd = nextClose.at(*afterName);
        if (tagEnd == std::string_view::npos) return;  // no later "<" has a ">" either
        if (tagEnd <= *afterName + utf8::scalarLength(s, *afterName)) continue;
        const std::size_t closing = nextOpenAfterTag.at(tagEnd + 1);
        if (closing == std::string_view::npos) return;
        if (closing + 1 >= s.size() || s[closing + 1] != '/') continue;
        const auto closingName = nameEnd(s, closing + 2, element.name);
        if (!closingName || *closingName >= s.size() || s[*closingName] != '>') continue;
        const std::size_t end = *closingName + 1;
        const auto match = matcher.matchExactly(start, end);
        if (!match) continue;
        position = end;
        const auto attributes = match->group(s, 1);
        const auto content = match->group(s, 2);
        if (!attributes || !content) continue;
        if (auto type = element.build(*attributes, *content))
            tags.push_back(SSMLParsedTag{std::move(*type), {start, end}});
    }
}

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
    std::vector<SSMLParsedTag> tags;
    for (const auto& element : elements()) enumerateMatches(text, element, tags);
    std::stable_sort(tags.begin(), tags.end(),
                     [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.range.begin > b.range.begin; });
    return tags;
}

}  // namespace sonavex
