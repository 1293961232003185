#include "Sonavex/tts/TtsNumberForms.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "Sonavex/tts/SayAsInterpreter.h"
#include "Sonavex/tts/TtsTextEdits.h"
#include "Sonavex/tts/Utf8Scalars.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace text = platform::text;
using SayAsInterpreter::parseInteger;

namespace {

std::int64_t numberOf(std::string_view digits) {
    return parseInteger(digits).value_or(-1);
}

bool isCalendarDate(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    return std::chrono::year_month_day(std::chrono::year(static_cast<int>(year)),
                                       std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day)))
        .ok();
}

std::string dateWords(std::int64_t year, std::int64_t month, std::int64_t day, bool dayFirst) {
    const std::string y = std::to_string(year);
    const std::string m = std::to_string(month);
    const std::string d = std::to_string(day);
    return dayFirst ? SayAsInterpreter::interpret(d + "/" + m + "/" + y, "date", "dmy")
                    : SayAsInterpreter::interpret(m + "/" + d + "/" + y, "date", "mdy");
}

std::string telephoneGroups(const std::vector<std::string_view>& groups) {
    std::string out;
    for (std::string_view group : groups) {
        if (!out.empty()) out += ", ";
        out += SayAsInterpreter::interpret(group, "telephone");
    }
    return out;
}

std::vector<std::string_view> digitGroups(std::string_view s) {
    std::vector<std::string_view> groups;
    std::size_t at = 0;
    while (at < s.size()) {
        while (at < s.size() && (s[at] < '0' || s[at] > '9')) ++at;
        std::size_t end = at;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end > at) groups.push_back(s.substr(at, end - at));
        at = end;
    }
    return groups;
}

// One pattern's matches, each replaced by what `reading` makes of it (nothing
// leaves the match as it was).
template <typename Reading>
std::string replaceMatches(const text::Regex& pattern, std::string_view s, std::vector<std::size_t>* positions,
                           Reading&& reading) {
    const auto matches = pattern.findAll(s);
    if (!matches) return std::string(s);
    std::vector<TtsTextReplacement> replacements;
    for (const auto& match : *matches)
        if (std::optional<std::string> spoken = reading(match))
            replacements.push_back({match.whole.begin, match.whole.end, std::move(*spoken)});
    return applyTtsReplacements(s, replacements, positions);
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "v 1.2.3.4", "version 1.2.3.4": the run that follows is a version. Only
// the few letters that can spell "version" and the one before them are read,
// so a long run of letters costs no more than a short one.
bool announcesVersion(std::string_view before) {
    constexpr std::string_view kVersion = "version";
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
    std::size_t letters = 0;
    while (letters <= kVersion.size() && letters < before.size() && isAsciiLetter(before[before.size() - 1 - letters]))
        ++letters;
    const std::string_view word = before.substr(before.size() - letters);
    const auto spells = [word](std::string_view lower) {
        if (word.size() != lower.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if ((word[i] | 0x20) != lower[i]) return false;
        return true;
    };
    return spells("v") || spells(kVersion);
}

}  // namespace

std::string TtsNumberForms::processTelephoneNumbers(std::string_view s) const {
    // The same separator between the groups, so that "212-555.0199" or a
    // longer chain of hyphenated numbers stays a range or a list.
    static const text::Regex bracketed("\\((?<![\\w(]\\()([0-9]{3})\\)\\s?([0-9]{3})[-. ]([0-9]{4})(?!\\w|[-.][0-9])");
    static const text::Regex grouped("\\b([0-9]{3})(?<![.+-][0-9]{3})([-.])([0-9]{3})\\2([0-9]{4})(?!\\w|[-.][0-9])");
    // After the country code the groups follow a separator, or the first is an
    // area code in brackets: "+1 (555) 123-4567".
    static const text::Regex international(
        "\\+(?<![\\w+]\\+)[0-9]{1,3}"
        "(?:\\s?\\([0-9]{1,4}\\)\\s?[0-9]{1,4}(?:[ .-][0-9]{1,4}){0,4}|(?:[ .-][0-9]{1,4}){2,5})(?!\\w|[-.][0-9])");
    if (s.find_first_of("(-.+") == std::string_view::npos) return std::string(s);
    // A number with its country code first, before the other forms could take
    // its national part and leave the "+" and the code to be read as a sum.
    // E.164 allows fifteen digits with the country code; fewer than eight are
    // more likely a signed sum than a number to dial.
    std::string current =
        replaceMatches(international, s, positions_, [&](const text::RegexMatch& match) -> std::optional<std::string> {
            const auto groups = digitGroups(match.text(s));
            std::size_t digits = 0;
            for (std::string_view group : groups) digits += group.size();
            if (digits < 8 || digits > 15) return std::nullopt;
            return "plus " + telephoneGroups(groups);
        });
    s = current;
    const auto asWritten = [&](const text::RegexMatch& match) -> std::optional<std::string> {
        return telephoneGroups(digitGroups(match.text(s)));
    };
    current = replaceMatches(bracketed, s, positions_, asWritten);
    s = current;
    return replaceMatches(grouped, s, positions_, asWritten);
}

std::string TtsNumberForms::processDates(std::string_view s) const {
    // ISO dates first, before the range step could take their hyphens.
    static const text::Regex iso("\\b([0-9]{4})-([0-9]{2})-([0-9]{2})\\b");
    // Two one- or two-digit fields and a four-digit year, joined by slashes or
    // by full stops. Slashes are read month first, as in "05/11/2023" for May
    // the eleventh, the order the say-as date renderer reads without a format;
    // day first only where the first field cannot be a month and the second
    // can ("13/05/2024"). Full stops are read day first.
    static const text::Regex numeric(
        "\\b([0-9]{1,2})(?<![/.][0-9]|[/.][0-9]{2})([/.])([0-9]{1,2})\\2([0-9]{4})(?![\\w/]|\\.[0-9])");
    if (s.find_first_of("-/.") == std::string_view::npos) return std::string(s);
    std::string current =
        replaceMatches(iso, s, positions_, [&](const text::RegexMatch& match) -> std::optional<std::string> {
            const std::int64_t year = numberOf(*match.group(s, 1));
            const std::int64_t month = numberOf(*match.group(s, 2));
            const std::int64_t day = numberOf(*match.group(s, 3));
            if (!isCalendarDate(year, month, day)) return std::nullopt;
            return dateWords(year, month, day, false);
        });
    s = current;
    return replaceMatches(numeric, s, positions_, [&](const text::RegexMatch& match) -> std::optional<std::string> {
        const std::int64_t first = numberOf(*match.group(s, 1));
        const std::int64_t second = numberOf(*match.group(s, 3));
        const std::int64_t year = numberOf(*match.group(s, 4));
        const bool dayFirst = *match.group(s, 2) == "." || (first > 12 && second <= 12);
        const std::int64_t day = dayFirst ? first : second;
        const std::int64_t month = dayFirst ? second : first;
        if (!isCalendarDate(year, month, day)) return std::nullopt;
        return dateWords(year, month, day, dayFirst);
    });
}

std::string TtsNumberForms::processNetworkAddresses(std::string_view s) const {
    static const text::Regex pattern(
        "\\b([0-9]{1,3})(?<!\\.[0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})(?!\\w|\\.[0-9])");
    if (s.find('.') == std::string_view::npos) return std::string(s);
    return replaceMatches(pattern, s, positions_, [&](const text::RegexMatch& match) -> std::optional<std::string> {
        if (announcesVersion(s.substr(0, match.whole.begin))) return std::nullopt;
        std::string spoken;
        for (std::size_t group = 1; group <= 4; ++group) {
            const std::string_view octet = *match.group(s, group);
            if (numberOf(octet) > 255) return std::nullopt;
            if (!spoken.empty()) spoken += " dot ";
            spoken += SayAsInterpreter::interpret(octet, "digits");
        }
        return spoken;
    });
}

std::string TtsNumberForms::processSigns(std::string_view s) const {
    // A hyphen after a digit joins a range and stays for the range step.
    static const text::Regex pattern("[-\\x{2212}](?=[\\$£€]?[0-9]|\\.[0-9])");
    if (s.find('-') == std::string_view::npos && s.find("\xE2\x88\x92") == std::string_view::npos)
        return std::string(s);
    // The sign starts the text, or follows whitespace or an opening bracket.
    return replaceMatches(pattern, s, positions_, [&](const text::RegexMatch& match) -> std::optional<std::string> {
        if (match.whole.begin == 0) return "minus ";
        const char32_t before = utf8::scalarAt(s, utf8::previousScalarStart(s, match.whole.begin));
        if (text::isWhiteSpace(before) || before == U'(' || before == U'[' || before == U'{') return "minus ";
        return std::nullopt;
    });
}

}  // namespace sonavex
