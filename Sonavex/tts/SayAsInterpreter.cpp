#include "Sonavex/tts/SayAsInterpreter.h"

#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace sonavex::SayAsInterpreter {

namespace text = platform::text;

namespace {

constexpr std::array<std::string_view, 20> ordinalWords = {
    "",          "first",      "second",     "third",      "fourth",     "fifth",    "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",      "eleventh",   "twelfth",  "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

constexpr std::array<std::string_view, 13> monthNames = {"",     "January", "February",  "March",   "April",
                                                         "May",  "June",    "July",      "August",  "September",
                                                         "October", "November", "December"};

const text::Regex& digitPattern() {
    static const text::Regex pattern("\\d+");
    return pattern;
}
const text::Regex& minutePattern() {
    static const text::Regex pattern("(\\d+)'");
    return pattern;
}
const text::Regex& secondPattern() {
    static const text::Regex pattern("(\\d+)\"");
    return pattern;
}

bool isTrimmedSpace(char32_t c) {
    return c == U'\t' || text::generalCategory(c) == text::GeneralCategory::spaceSeparator;
}

std::size_t scalarLength(std::string_view s, std::size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(length, s.size() - at);
}

// Space separators and tabs off both ends.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isTrimmedSpace(text::firstScalar(s))) s.remove_prefix(scalarLength(s, 0));
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!isTrimmedSpace(text::firstScalar(s.substr(start)))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// Whitespace and newlines, as Unicode's White_Space property has them.
std::string_view trimmedWhitespace(std::string_view s) {
    while (!s.empty() && text::isWhiteSpace(text::firstScalar(s))) s.remove_prefix(scalarLength(s, 0));
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!text::isWhiteSpace(text::firstScalar(s.substr(start)))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

bool isNumberCharacter(std::string_view character) { return text::hasNumericType(text::firstScalar(character)); }

std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find(separator, start), s.size());
        if (end > start) pieces.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string join(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

std::string interpretCharacters(std::string_view s) {
    std::string out;
    for (std::string_view character : text::characters(s)) {
        if (!out.empty()) out += ' ';
        out += character;
    }
    return out;
}

std::string interpretCardinal(std::string_view s) {
    std::string kept;
    for (std::string_view character : text::characters(s))
        if (character == "-" || isNumberCharacter(character)) kept += character;
    if (kept.empty()) return std::string(s);
    const auto value = parseInteger(kept);
    if (!value) return std::string(s);
    if (auto words = spellOutFormatter().string(*value)) return *words;
    return std::string(s);
}

std::string cardinal(std::int64_t n) { return interpretCardinal(std::to_string(n)); }

std::string addOrdinalSuffix(std::string words, std::int64_t number) {
    const std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    const auto endsWith = [&](std::string_view ending) { return words.ends_with(ending); };
    const auto replaceEnding = [&](std::size_t length, std::string_view with) {
        words.replace(words.size() - length, length, with);
        return words;
    };
    const std::uint64_t lastTwo = magnitude % 100;
    if (lastTwo == 11 && endsWith("eleven")) return replaceEnding(6, "eleventh");
    if (lastTwo == 12 && endsWith("twelve")) return replaceEnding(6, "twelfth");
    if (lastTwo == 13 && endsWith("thirteen")) return replaceEnding(8, "thirteenth");
    switch (magnitude % 10) {
    case 1: if (endsWith("one")) return replaceEnding(3, "first"); break;
    case 2: if (endsWith("two")) return replaceEnding(3, "second"); break;
    case 3: if (endsWith("three")) return replaceEnding(5, "third"); break;
    case 5: if (endsWith("five")) return replaceEnding(4, "fifth"); break;
    case 8: if (endsWith("eight")) return replaceEnding(5, "eighth"); break;
    case 9: if (endsWith("nine")) return replaceEnding(4, "ninth"); break;
    case 0: if (endsWith("y")) return replaceEnding(1, "ieth"); break;
    default: break;
    }
    return words + "th";
}

std::string numberCharacters(std::string_view s) {
    std::string kept;
    for (std::string_view character : text::characters(s))
        if (isNumberCharacter(character)) kept += character;
    return kept;
}

std::string interpretOrdinal(std::string_view s) {
    const std::string kept = numberCharacters(s);
    if (kept.empty()) return std::string(s);
    const auto value = parseInteger(kept);
    if (!value) return std::string(s);
    return ordinalWord(*value);
}

std::string interpretDigits(std::string_view s) {
    std::vector<std::string> words;
    for (std::string_view character : text::characters(s))
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9')
            words.emplace_back(digitWords[static_cast<std::size_t>(character[0] - '0')]);
    return join(words);
}

std::string interpretTelephone(std::string_view s) { return interpretDigits(numberCharacters(s)); }

std::string interpretYear(std::int64_t y) {
    if (y < 1000 || y > 9999) return cardinal(y);
    const std::int64_t century = y / 100;
    const std::int64_t rest = y % 100;
    if (rest == 0) return y == 2000 ? "two thousand" : cardinal(century) + " hundred";
    if (y >= 2001 && y <= 2009) return "two thousand " + cardinal(rest);
    if (rest >= 10) return cardinal(century) + " " + cardinal(rest);
    return cardinal(century) + " oh " + cardinal(rest);
}

std::vector<std::int64_t> extractDateComponents(std::string_view s) {
    std::vector<std::int64_t> components;
    const auto matches = digitPattern().findAll(s);
    if (!matches) return components;
    for (const auto& match : *matches)
        if (auto value = parseInteger(match.text(s))) components.push_back(*value);
    return components;
}

std::string formatDate(const std::vector<std::int64_t>& c, std::string_view format) {
    const auto month = [](std::int64_t m) -> std::optional<std::string> {
        if (m < 1 || m > 12) return std::nullopt;
        return std::string(monthNames[static_cast<std::size_t>(m)]);
    };
    const std::size_t count = c.size();
    if (format == "dmy") {
        if (count < 3) return {};
        auto name = month(c[1]);
        return name ? ordinalWord(c[0]) + " " + *name + " " + interpretYear(c[2]) : std::string();
    }
    if (format == "ymd") {
        if (count < 3) return {};
        auto name = month(c[1]);
        return name ? interpretYear(c[0]) + " " + *name + " " + ordinalWord(c[2]) : std::string();
    }
    if (format == "md") {
        if (count < 2) return {};
        auto name = month(c[0]);
        return name ? *name + " " + ordinalWord(c[1]) : std::string();
    }
    if (format == "dm") {
        if (count < 2) return {};
        auto name = month(c[1]);
        return name ? ordinalWord(c[0]) + " " + *name : std::string();
    }
    if (format == "y") return count < 1 ? std::string() : interpretYear(c[0]);
    if (format == "m") return count < 1 ? std::string() : month(c[0]).value_or("");
    if (format == "d") return count < 1 ? std::string() : ordinalWord(c[0]);
    if (count < 3) return {};
    auto name = month(c[0]);
    return name ? *name + " " + ordinalWord(c[1]) + " " + interpretYear(c[2]) : std::string();
}

std::string interpretDate(std::string_view s, std::optional<std::string_view> format) {
    const auto components = extractDateComponents(s);
    if (components.empty()) return std::string(s);
    const std::string key = format ? text::lowercased(*format) : std::string("mdy");
    std::string result = formatDate(components, key);
    return result.empty() ? std::string(s) : result;
}

std::string interpretClockTime(std::string_view s) {
    std::vector<std::int64_t> values;
    for (std::string_view piece : split(s, ':'))
        if (auto value = parseInteger(trimmedWhitespace(piece))) values.push_back(*value);
    if (values.size() < 2) return std::string(s);
    const std::int64_t hour = values[0];
    const std::int64_t minute = values[1];
    if (isPastTheDay(hour, minute, values.size() > 2 ? values[2] : 0)) {
        // No time of day: every number is read, none with a colon, so that
        // nothing sounds like a clock.
        std::vector<std::string> words;
        for (const std::int64_t value : values) words.push_back(cardinal(value));
        return join(words);
    }
    if (minute == 0) return onTheHour(hour, cardinal(hour));
    if (minute >= 1 && minute <= 9) return cardinal(hour) + " oh " + cardinal(minute);
    return cardinal(hour) + " " + cardinal(minute);
}

std::int64_t firstGroupValue(const text::Regex& pattern, std::string_view s) {
    const auto matches = pattern.findAll(s);
    if (!matches || matches->empty()) return 0;
    const auto group = matches->front().group(s, 1);
    return group ? parseInteger(*group).value_or(0) : 0;
}

std::string interpretDuration(std::string_view s) {
    const std::int64_t minutes = firstGroupValue(minutePattern(), s);
    const std::int64_t seconds = firstGroupValue(secondPattern(), s);
    std::vector<std::string> parts;
    if (minutes >= 1) parts.push_back(cardinal(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) parts.push_back(cardinal(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? std::string(s) : join(parts);
}

std::string interpretTime(std::string_view s) {
    if (s.find('\'') != std::string_view::npos || s.find('"') != std::string_view::npos) return interpretDuration(s);
    if (s.find(':') != std::string_view::npos) return interpretClockTime(s);
    return std::string(s);
}

std::string spellFraction(std::int64_t numerator, std::int64_t denominator) {
    std::string out = numerator == 1 ? "one " : cardinal(numerator) + " ";
    const bool single = numerator == 1;
    if (denominator == 2) return out + (single ? "half" : "halves");
    if (denominator == 4) return out + (single ? "quarter" : "quarters");
    return out + ordinalWord(denominator) + (single ? "" : "s");
}

std::optional<std::string> parseFractionPart(std::string_view s) {
    const auto pieces = split(s, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = parseInteger(trimmedWhitespace(pieces[0]));
    const auto denominator = parseInteger(trimmedWhitespace(pieces[1]));
    if (!numerator || !denominator || *denominator < 1) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

std::string interpretFraction(std::string_view s) {
    std::string spaced(s);
    for (char& c : spaced)
        if (c == '+') c = ' ';
    const auto pieces = split(spaced, ' ');
    if (pieces.size() == 2) {
        if (const auto whole = parseInteger(pieces[0])) {
            if (auto fraction = parseFractionPart(pieces[1])) return cardinal(*whole) + " and " + *fraction;
        }
    }
    if (auto fraction = parseFractionPart(s)) return *fraction;
    return std::string(s);
}

}  // namespace

const text::SpellOutFormatter& spellOutFormatter() {
    static const text::SpellOutFormatter formatter("en_US_POSIX");
    return formatter;
}

std::optional<std::int64_t> parseInteger(std::string_view s) noexcept {
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    const std::string_view parsed = !s.empty() && s[0] == '+' ? digits : s;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

std::string ordinalWord(std::int64_t number) {
    if (number >= 1 && number <= 19) return std::string(ordinalWords[static_cast<std::size_t>(number)]);
    if (auto words = spellOutFormatter().string(number)) return addOrdinalSuffix(std::move(*words), number);
    return std::to_string(number) + "th";
}

// An afternoon or evening hour on the 24-hour clock is said "fifteen
// hundred"; nobody says "fifteen o'clock". The hour 0 is said "midnight"
// rather than "zero hundred": every listener knows midnight, while "zero
// hundred" is heard only on military radio, and then as "zero hundred hours".
// 24:00 closes the day, and is midnight too. Before seconds, "hours" closes
// the hour: "thirteen hundred and fifteen seconds" is heard as 1,315 seconds.
std::string onTheHour(std::int64_t hour, std::string_view hourWords, bool secondsFollow) {
    if (hour == 0 || hour == 24) return "midnight";
    if (hour >= 13 && hour <= 23) return std::string(hourWords) + (secondsFollow ? " hundred hours" : " hundred");
    return std::string(hourWords) + " o'clock";
}

std::string interpret(std::string_view content, std::string_view interpretAs, std::optional<std::string_view> format) {
    const std::string key = text::lowercased(trimmed(interpretAs));
    const std::string_view s = trimmed(content);
    if (key == "characters" || key == "spell-out") return interpretCharacters(s);
    if (key == "cardinal" || key == "number") return interpretCardinal(s);
    if (key == "ordinal") return interpretOrdinal(s);
    if (key == "digits") return interpretDigits(s);
    if (key == "date") return interpretDate(s, format);
    if (key == "time") return interpretTime(s);
    if (key == "telephone") return interpretTelephone(s);
    if (key == "fraction") return interpretFraction(s);
    return std::string(content);
}

}  // namespace sonavex::SayAsInterpreter
