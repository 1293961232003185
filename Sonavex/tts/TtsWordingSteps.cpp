#include "Sonavex/tts/TtsWordingSteps.h"

#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/tts/SayAsInterpreter.h"
#include "Sonavex/tts/TtsTextEdits.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace sonavex {

namespace text = platform::text;
using SayAsInterpreter::parseInteger;
using SayAsInterpreter::spellOutFormatter;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("TtsTextPreprocessor");
    return instance;
}

using Replacement = TtsTextReplacement;

using SharedRegex = std::shared_ptr<const text::Regex>;

SharedRegex sharedPattern(const std::string& source, text::Regex::Case letterCase) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, text::Regex::Case>, SharedRegex> compiled;
    std::lock_guard lock(mutex);
    auto& slot = compiled[{source, letterCase}];
    if (!slot) slot = std::make_shared<const text::Regex>(source, letterCase);
    return slot;
}

std::optional<std::vector<text::RegexMatch>> search(TtsWordingSteps::Patterns patterns, const std::string& source,
                                                    std::string_view in,
                                                    text::Regex::Case letterCase = text::Regex::Case::sensitive) {
    const SharedRegex pattern = patterns == TtsWordingSteps::Patterns::compiledOnce
                                    ? sharedPattern(source, letterCase)
                                    : std::make_shared<const text::Regex>(source, letterCase);
    return pattern->findAll(in);
}

// The positions as the step found them, put back when the step gives up
// after rewriting part of its text.
class PositionsAtStart {
public:
    explicit PositionsAtStart(std::vector<std::size_t>* positions)
        : positions_(positions), saved_(positions ? *positions : std::vector<std::size_t>{}) {}
    void restore() const {
        if (positions_) *positions_ = saved_;
    }

private:
    std::vector<std::size_t>* positions_;
    std::vector<std::size_t> saved_;
};

std::string unchanged(std::string_view in, std::string_view step, const PositionsAtStart* start = nullptr) {
    if (start) start->restore();
    logger().warning(std::string(step) + ": the text defeated the pattern search (" + std::to_string(in.size()) +
                     " bytes); left as it was");
    return std::string(in);
}

std::string wholeWords(std::string_view whole) {
    if (const auto value = parseInteger(whole))
        if (auto words = spellOutFormatter().string(*value)) return *words;
    return std::string(whole);
}

bool allAsciiDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string digitByDigit(std::string_view digits) {
    std::string out;
    for (char c : digits) {
        if (c < '0' || c > '9') continue;
        if (!out.empty()) out += ' ';
        out += SayAsInterpreter::digitWords[static_cast<std::size_t>(c - '0')];
    }
    return out;
}

struct Currency {
    std::string_view symbol;
    std::string_view major;
    std::string_view minor;
};

constexpr std::array<Currency, 3> currencies = {
    {{"$", "dollar", "cent"}, {"£", "pound", "pence"}, {"€", "euro", "cent"}}};

std::optional<std::string> currencyWords(std::string_view match) {
    const Currency* currency = nullptr;
    for (const auto& candidate : currencies)
        if (match.starts_with(candidate.symbol)) currency = &candidate;
    if (currency == nullptr) return std::nullopt;
    std::string_view amount = match.substr(currency->symbol.size());
    std::string_view scales;
    if (const auto space = amount.find(' '); space != std::string_view::npos) {
        scales = amount.substr(space + 1);
        amount = amount.substr(0, space);
    }
    std::string_view whole = amount;
    std::optional<std::string_view> fraction;
    if (const auto dot = amount.find('.'); dot != std::string_view::npos) {
        whole = amount.substr(0, dot);
        fraction = amount.substr(dot + 1);
    }
    const auto w = parseInteger(whole);
    if (!w || (fraction && !allAsciiDigits(*fraction))) return std::nullopt;
    const std::string major(currency->major);
    const std::string words = wholeWords(whole);
    // A scaled or a long fraction is one decimal amount of whole units:
    // "two point five billion dollars", "five point one two five dollars".
    if (!scales.empty() || (fraction && fraction->size() > 2)) {
        std::string out = words;
        if (fraction) out += " point " + digitByDigit(*fraction);
        if (!scales.empty()) out += " " + std::string(scales);
        return out + " " + major + "s";
    }
    std::int64_t minorUnits = 0;
    if (fraction) {
        minorUnits = *parseInteger(*fraction);
        if (fraction->size() == 1) minorUnits *= 10;  // tenths: "$5.5" is five dollars and fifty cents
    }
    std::string out = words + " " + major + (*w == 1 ? "" : "s");
    if (minorUnits == 0) return out;
    const std::string minorWords = spellOutFormatter().string(minorUnits).value_or(std::to_string(minorUnits));
    const bool plural = minorUnits != 1 && currency->minor != "pence";
    return out + " and " + minorWords + " " + std::string(currency->minor) + (plural ? "s" : "");
}

// A number of the unit step's digit pass counts as one only when it is exactly 1.
bool isExactlyOne(std::string_view number) {
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return error == std::errc() && end == number.data() + number.size() && value == 1.0;
}

constexpr std::array<std::string_view, 34> numberWords = {
    "zero",     "one",      "two",      "three",   "four",     "five",     "six",     "seven",   "eight",
    "nine",     "ten",      "eleven",   "twelve",  "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen", "twenty",   "thirty",  "forty",    "fifty",    "sixty",   "seventy", "eighty",
    "ninety",   "hundred",  "thousand", "million", "billion",  "trillion", "point"};

bool isNumberWord(std::string_view candidate) {
    // The longest word has nine letters; caseless folding never shortens a
    // text below a third of its bytes.
    if (candidate.empty() || candidate.size() > 36) return false;
    bool ascii = true;
    for (char c : candidate) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string folded;
    if (ascii) {
        folded.assign(candidate);
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
        folded = text::caseFolded(candidate);
    }
    for (std::string_view word : numberWords)
        if (folded == word) return true;
    return false;
}

std::size_t previousScalarStart(std::string_view s, std::size_t at) {
    std::size_t i = at - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

std::size_t nextScalarStart(std::string_view s, std::size_t at) {
    std::size_t i = at + 1;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

bool spaceBefore(std::string_view s, std::size_t at) {
    return at > 0 && text::isRegexSpace(text::firstScalar(s.substr(previousScalarStart(s, at))));
}

// The number words that end right before `keyStart` (after whitespace): the
// leftmost start the pattern
//   \b((?:W)(?:\s+(?:W))*)\s+KEY\b
// would take, never before `floor`. Walks back one token at a time, so a run
// costs time in proportion to its length.
std::optional<text::RegexMatch::Range> numberWordRun(std::string_view s, std::size_t keyStart, std::size_t floor) {
    std::optional<std::size_t> runStart;
    std::size_t runEnd = 0;
    std::size_t position = keyStart;
    while (true) {
        std::size_t tokenEnd = position;
        while (tokenEnd > floor && spaceBefore(s, tokenEnd)) tokenEnd = previousScalarStart(s, tokenEnd);
        if (tokenEnd == position || tokenEnd <= floor) break;
        std::size_t tokenStart = tokenEnd;
        while (tokenStart > floor && !spaceBefore(s, tokenStart)) tokenStart = previousScalarStart(s, tokenStart);
        const bool wholeTokenAvailable = tokenStart > floor || tokenStart == 0 || spaceBefore(s, tokenStart);
        // Only the last few scalars can hold a number word.
        std::size_t from = tokenEnd - tokenStart > 36 ? tokenEnd - 36 : tokenStart;
        while (from > tokenStart && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
        std::optional<std::size_t> wordStart;
        for (std::size_t i = from; i < tokenEnd; i = nextScalarStart(s, i)) {
            if (text::isRegexWordBoundary(s, i) && isNumberWord(s.substr(i, tokenEnd - i))) {
                wordStart = i;
                break;
            }
        }
        if (!wordStart) break;
        if (!runStart) runEnd = tokenEnd;
        runStart = *wordStart;
        // A word glued behind other characters starts the run.
        if (*wordStart != tokenStart || !wholeTokenAvailable) break;
        position = tokenStart;
    }
    if (!runStart) return std::nullopt;
    return text::RegexMatch::Range{*runStart, runEnd};
}

bool isPunctuation(char32_t c) {
    using Category = text::GeneralCategory;
    switch (text::generalCategory(c)) {
        case Category::dashPunctuation:
        case Category::startPunctuation:
        case Category::endPunctuation:
        case Category::connectorPunctuation:
        case Category::otherPunctuation:
        case Category::initialPunctuation:
        case Category::finalPunctuation: return true;
        default: return false;
    }
}

// "in" after a number is the word in ("5 in the morning", "1 in 10 people")
// unless nothing or a punctuation mark follows it ("a 5 in. screw", "13 in,").
bool standsAsUnit(std::string_view key, std::string_view s, std::size_t keyEnd) {
    if (key != "in" || keyEnd >= s.size()) return true;
    return isPunctuation(text::firstScalar(s.substr(keyEnd)));
}

// A quantity of one takes the singular; the temperature names are written
// plural, so their singular drops the "s" of "degrees".
std::string singularName(std::string_view name) {
    if (name.starts_with("degrees ")) return "degree" + std::string(name.substr(7));
    return std::string(name);
}

bool isWordOne(std::string_view words) {
    return words.size() == 3 && (words[0] | 0x20) == 'o' && (words[1] | 0x20) == 'n' && (words[2] | 0x20) == 'e';
}

// "1990s", "1800s", "2000s": a four-digit number ending in 0 directly followed
// by "s" is a decade, read as a year with its last word made plural.
std::optional<std::string> decadeReading(std::string_view key, std::string_view number, std::string_view match) {
    if (key != "s" || match.size() != 5 || !match.starts_with(number) || number.size() != 4 ||
        !allAsciiDigits(number) || number[0] == '0' || number[3] != '0')
        return std::nullopt;
    std::string year = SayAsInterpreter::interpret(number, "date", "y");
    const auto lastSpace = year.rfind(' ');
    const std::size_t lastWord = lastSpace == std::string::npos ? 0 : lastSpace + 1;
    return year.substr(0, lastWord) + TtsWordingSteps::pluralize(year.substr(lastWord));
}

bool asciiDecimal(std::string_view written) {
    for (char c : written)
        if (c != '.' && (c < '0' || c > '9')) return false;
    return true;
}

// Whether a full stop that ends at `at` also ends its sentence: nothing
// follows, or whitespace and a capital letter do.
bool closesSentence(std::string_view s, std::size_t at) {
    std::size_t next = at;
    while (next < s.size() && (s[next] == ' ' || s[next] == '\t' || s[next] == '\n' || s[next] == '\r')) ++next;
    if (next == s.size()) return true;
    return next > at &&
           text::generalCategory(text::firstScalar(s.substr(next))) == text::GeneralCategory::uppercaseLetter;
}

TtsUnitTable makeTable(std::vector<std::pair<std::string_view, std::string_view>> rows, bool plural = true) {
    return TtsUnitTable{std::move(rows), plural};
}

}  // namespace

std::string TtsWordingSteps::processCurrencies(std::string_view in) const {
    static const std::string source =
        "[\\$£€]\\d+(?:\\.\\d+)?(?:\\ hundred|\\ thousand|\\ (?:[bm]|tr)illion)*\\b|[\\$£€]\\d+\\.\\d\\d?\\b";
    const auto matches = search(patterns_, source, in);
    if (!matches) return unchanged(in, "Currency amounts");
    std::vector<Replacement> replacements;
    for (const auto& match : *matches)
        if (auto words = currencyWords(match.text(in)))
            replacements.push_back({match.whole.begin, match.whole.end, std::move(*words)});
    return applyTtsReplacements(in, replacements, positions_);
}

std::string TtsWordingSteps::processTimes(std::string_view in) const {
    // Hours 0 to 23 with minutes and optional seconds, or an hour of 1 to 12
    // alone before am or pm; and hours from 24 on in the same shape, which
    // are no time of day but for 24:00, the end of the day. A colon or a full
    // stop joined to either end makes the digits part of something longer (a
    // ratio chain, an address). An hour mark ("h", "hr", "hrs") after the
    // minutes belongs to the time, or it would stay glued to the spoken words;
    // the first letters of a following word ("10:00 he left") are no mark.
    static const std::string meridiem = "(?:\\s?([aApP])\\.?[mM]\\.?(?!\\w))";
    // The look-behinds come after the hour, so that the search can skip ahead to digits.
    static const std::string notJoined = "(?<![.:]\\d|[.:]\\d\\d)";
    static const std::string minutesAndSeconds = ":([0-5]\\d)(?::([0-5]\\d))?(?![\\d:]|\\.\\d)";
    static const std::string hourMark = "(\\s?(?:hrs?|h)(?!\\w))";
    static const std::string source = "\\b(?:([01]?\\d|2[0-3])" + notJoined + minutesAndSeconds + "(?:" + meridiem +
                                      "|" + hourMark + ")?|(1[0-2]|0?[1-9])" + notJoined + meridiem +
                                      "|(2[4-9]|[3-9]\\d|[1-9]\\d{2,17})(?<![.:]\\d{2,18})" + minutesAndSeconds +
                                      hourMark + "?)";
    const auto matches = search(patterns_, source, in);
    if (!matches) return unchanged(in, "Clock times");
    std::vector<Replacement> replacements;
    for (const auto& match : *matches) {
        const bool pastTheDay = match.group(in, 8).has_value();
        const bool hourAlone = match.group(in, 6).has_value();
        const int hourGroup = pastTheDay ? 8 : hourAlone ? 6 : 1;
        const int minuteGroup = pastTheDay ? 9 : 2;
        const int secondGroup = pastTheDay ? 10 : 3;
        const bool hourMarked = match.group(in, pastTheDay ? 11 : 5).has_value();
        const auto hour = parseInteger(*match.group(in, hourGroup));
        const auto minute = hourAlone ? std::optional<std::int64_t>(0) : parseInteger(*match.group(in, minuteGroup));
        const auto second =
            match.group(in, secondGroup) ? parseInteger(*match.group(in, secondGroup)) : std::optional<std::int64_t>(0);
        const auto letter = pastTheDay ? std::nullopt : match.group(in, hourAlone ? 7 : 4);
        if (!hour || !minute || !second) continue;
        std::string spoken = std::to_string(*hour);
        if (SayAsInterpreter::isPastTheDay(*hour, *minute, *second)) {
            // Its numbers as numbers, with no colon left between them.
            spoken += " " + std::to_string(*minute);
            if (match.group(in, secondGroup)) spoken += " " + std::to_string(*second);
            // A count of hours then, and the mark says so.
            if (hourMarked) spoken += " hours";
            replacements.push_back({match.whole.begin, match.whole.end, std::move(spoken)});
            continue;
        }
        if (*minute != 0)
            spoken += (*minute >= 10 ? " " : " oh ") + std::to_string(*minute);
        else if (!letter)
            spoken = SayAsInterpreter::onTheHour(*hour, spoken, *second != 0);
        // The mark makes a duration of the reading ("nine thirty hours"),
        // except where the words already say what the number is: nobody says
        // "ten o'clock hours" or "midnight hours".
        if (hourMarked && spoken != "midnight" && !spoken.ends_with(" o'clock") && !spoken.ends_with(" hours"))
            spoken += " hours";
        if (letter) spoken += (*letter == "a" || *letter == "A") ? " a m" : " p m";
        // The seconds come last, a part of their own, so that the hour and
        // its minutes cannot run into them as one count of seconds.
        if (*second != 0) spoken += " and " + std::to_string(*second) + (*second == 1 ? " second" : " seconds");
        // "9 a.m." that closes a sentence keeps the full stop that ends it.
        if (letter && match.text(in).ends_with('.') && closesSentence(in, match.whole.end)) spoken += '.';
        replacements.push_back({match.whole.begin, match.whole.end, std::move(spoken)});
    }
    return applyTtsReplacements(in, replacements, positions_);
}

std::string TtsWordingSteps::processPercentages(std::string_view in) const {
    static const std::string source = "\\d(\\s?%)";
    if (in.find('%') == std::string_view::npos) return std::string(in);
    const auto matches = search(patterns_, source, in);
    if (!matches) return unchanged(in, "Percentages");
    std::vector<Replacement> replacements;
    for (const auto& match : *matches) {
        const bool glued =
            match.whole.end < in.size() && text::isAlphabetic(text::firstScalar(in.substr(match.whole.end)));
        replacements.push_back({match.groups[0]->begin, match.whole.end, glued ? " percent " : " percent"});
    }
    return applyTtsReplacements(in, replacements, positions_);
}

std::string TtsWordingSteps::processFractions(std::string_view in) const {
    // Proper fractions with a denominator up to ten, alone or after a whole
    // number ("2 1/2"); larger ones ("9/11", "24/7") are more often names and
    // stay as written.
    static const std::string source = "\\b(?:(\\d{1,3}) )?(\\d{1,2})/(\\d{1,2})(?![\\w/]|[.,:]\\d)";
    if (in.find('/') == std::string_view::npos) return std::string(in);
    const auto matches = search(patterns_, source, in);
    if (!matches) return unchanged(in, "Fractions");
    std::vector<Replacement> replacements;
    for (const auto& match : *matches) {
        // Part of a longer run of numbers ("1/2/3", "0.1/2", "5-1/2").
        if (match.whole.begin > 0 &&
            std::string_view("/.,:-").find(in[match.whole.begin - 1]) != std::string_view::npos)
            continue;
        const auto numerator = parseInteger(*match.group(in, 2));
        const auto denominator = parseInteger(*match.group(in, 3));
        if (!numerator || !denominator || *numerator < 1 || *denominator > 10 || *numerator >= *denominator) continue;
        const auto whole = match.group(in, 1);
        if (whole && !parseInteger(*whole)) continue;
        const std::size_t begin =
            whole ? match.group(in, 1)->data() - in.data() : match.group(in, 2)->data() - in.data();
        std::string spoken = SayAsInterpreter::interpret(in.substr(begin, match.whole.end - begin), "fraction");
        replacements.push_back({begin, match.whole.end, std::move(spoken)});
    }
    return applyTtsReplacements(in, replacements, positions_);
}

std::string TtsWordingSteps::processOrdinals(std::string_view in) const {
    static const std::string source = "\\b(\\d++)(st|nd|rd|th)\\b";
    const auto matches = search(patterns_, source, in, text::Regex::Case::insensitive);
    if (!matches) return unchanged(in, "Ordinals");
    std::vector<Replacement> replacements;
    for (const auto& match : *matches) {
        const auto number = parseInteger(*match.group(in, 1));
        if (!number) continue;
        // Only the ending the number takes: "5st" is five stone, not fifth.
        const std::int64_t lastTwo = *number % 100;
        const std::int64_t last = *number % 10;
        const std::string_view ending = (lastTwo >= 11 && lastTwo <= 13) ? "th"
                                        : last == 1                      ? "st"
                                        : last == 2                      ? "nd"
                                        : last == 3                      ? "rd"
                                                                         : "th";
        if (text::lowercased(*match.group(in, 2)) != ending) continue;
        replacements.push_back({match.whole.begin, match.whole.end, SayAsInterpreter::ordinalWord(*number)});
    }
    return applyTtsReplacements(in, replacements, positions_);
}

std::string TtsWordingSteps::processPerUnits(std::string_view in) const {
    // A weight, volume or length after a number, divided by an hour or a
    // second: "60 km/h", "9.8 m/s". The unit step then names the unit before.
    static const std::string source = [] {
        std::string keys;
        for (const auto* table : {&weightUnits(), &volumeUnits(), &lengthUnits()})
            for (const auto& [key, name] : table->units) keys += (keys.empty() ? "" : "|") + text::Regex::quote(key);
        return "\\d(\\s?(?:" + keys + "))/([hs])\\b";
    }();
    if (in.find('/') == std::string_view::npos) return std::string(in);
    const auto matches = search(patterns_, source, in);
    if (!matches) return unchanged(in, "Units per time");
    std::vector<Replacement> replacements;
    for (const auto& match : *matches)
        replacements.push_back(
            {match.groups[0]->begin, match.whole.end,
             std::string(*match.group(in, 1)) + (*match.group(in, 2) == "h" ? " per hour" : " per second")});
    return applyTtsReplacements(in, replacements, positions_);
}

std::string TtsWordingSteps::processDecimalNumbers(std::string_view in) const {
    // A decimal may also end before a punctuation mark ("3.5,"). Digits
    // carried on by further full stops ("1.2.3", a version) are read as one
    // number, each full stop as "point", rather than cut into a decimal and
    // digits around a bare full stop. One written with a leading full stop
    // (".5") starts where no word or full stop comes before it.
    static const std::string follower = "(?=\\s|[a-zA-Z°]|$|(?!\\.\\d)\\p{P})";
    // Both branches start with a digit or the full stop (the look-behind comes
    // after it), so the search can skip ahead to those characters.
    static const std::string source =
        "\\b\\d*(?:\\.\\d+)+" + follower + "|\\.(?<![\\w.]\\.)\\d+(?:\\.\\d+)*" + follower;
    const auto matches = search(patterns_, source, in);
    if (!matches) return unchanged(in, "Decimal numbers");
    std::vector<Replacement> replacements;
    for (const auto& match : *matches) {
        const std::string_view written = match.text(in);
        const auto dot = written.find('.');
        if (dot == std::string_view::npos) continue;
        // Digits of other scripts have no words here; the whole match stays.
        if (!asciiDecimal(written)) continue;
        const std::string_view whole = written.substr(0, dot);
        const bool leadingPoint =
            whole.empty() &&
            (match.whole.begin == 0 ||
             !text::isRegexWordCharacter(text::firstScalar(in.substr(previousScalarStart(in, match.whole.begin)))));
        std::string spoken = whole.empty() ? std::string() : wholeWords(whole);
        for (std::size_t start = dot + 1; start <= written.size();) {
            const auto next = std::min(written.find('.', start), written.size());
            spoken += (spoken.empty() && leadingPoint ? "point " : " point ") +
                      digitByDigit(written.substr(start, next - start));
            start = next + 1;
        }
        if (match.whole.end < in.size() && (text::isAlphabetic(text::firstScalar(in.substr(match.whole.end))) ||
                                            in.substr(match.whole.end).starts_with("°")))
            spoken += ' ';
        replacements.push_back({match.whole.begin, match.whole.end, std::move(spoken)});
    }
    return applyTtsReplacements(in, replacements, positions_);
}

std::string TtsWordingSteps::processUnits(std::string_view in, const TtsUnitTable& table) const {
    const PositionsAtStart start(positions_);
    std::string current(in);
    for (const auto& [key, name] : table.units) {
        const std::string singular = singularName(name);
        const std::string plural = table.namesTakePlural ? pluralize(name) : std::string(name);
        const std::string quotedKey = text::Regex::quote(key);

        // Both passes end with the key, so where it never occurs, in any
        // case, neither can change the text.
        const std::string keyPattern = quotedKey + "\\b";
        auto keys = search(patterns_, keyPattern, current, text::Regex::Case::insensitive);
        if (!keys) return unchanged(in, "Units", &start);
        if (keys->empty()) continue;

        const auto numbers = search(patterns_, "\\b(\\d+(?:\\.\\d+)?)\\s*" + keyPattern, current);
        if (!numbers) return unchanged(in, "Units", &start);
        if (!numbers->empty()) {
            std::vector<Replacement> numberReplacements;
            for (const auto& match : *numbers) {
                if (!standsAsUnit(key, current, match.whole.end)) continue;
                const std::string_view number = *match.group(current, 1);
                if (auto decade = decadeReading(key, number, match.text(current))) {
                    numberReplacements.push_back({match.whole.begin, match.whole.end, std::move(*decade)});
                    continue;
                }
                numberReplacements.push_back({match.whole.begin, match.whole.end,
                                              std::string(number) + " " + (isExactlyOne(number) ? singular : plural)});
            }
            current = applyTtsReplacements(current, numberReplacements, positions_);
            keys = search(patterns_, keyPattern, current, text::Regex::Case::insensitive);
            if (!keys) return unchanged(in, "Units", &start);
        }

        // Number words before the key: take each key after whitespace and
        // walk the words back from it, instead of letting the pattern retry
        // the run from every word in it.
        std::vector<Replacement> replacements;
        std::size_t floor = 0;
        for (const auto& keyMatch : *keys) {
            if (keyMatch.whole.begin < floor || !spaceBefore(current, keyMatch.whole.begin)) continue;
            if (!standsAsUnit(key, current, keyMatch.whole.end)) continue;
            const auto run = numberWordRun(current, keyMatch.whole.begin, floor);
            if (!run) continue;
            const std::string_view words = std::string_view(current).substr(run->begin, run->end - run->begin);
            replacements.push_back(
                {run->begin, keyMatch.whole.end, std::string(words) + " " + (isWordOne(words) ? singular : plural)});
            floor = keyMatch.whole.end;
        }
        current = applyTtsReplacements(current, replacements, positions_);
    }
    return current;
}

std::string TtsWordingSteps::processCommonAbbreviations(std::string_view in) const {
    // Dotted forms first, so "etc." is read whole before "etc" could take its
    // letters; a dotted form ends where no word character follows it.
    static const std::array<std::pair<std::string_view, std::string_view>, 11> abbreviations = {{
        {"vs.", "versus"},
        {"etc.", "etcetera"},
        {"e.g.", "for example"},
        {"i.e.", "that is"},
        {"Mr.", "Mister"},
        {"Mrs.", "Missus"},
        {"Dr.", "Doctor"},
        {"Prof.", "Professor"},
        {"St.", "Saint"},
        {"vs", "versus"},
        {"etc", "etcetera"},
    }};
    const PositionsAtStart start(positions_);
    std::string current(in);
    for (const auto& [key, expansion] : abbreviations) {
        const std::string ending = key.ends_with('.') ? "(?!\\w)" : "\\b";
        const auto matches =
            search(patterns_, "\\b" + text::Regex::quote(key) + ending, current, text::Regex::Case::insensitive);
        if (!matches) return unchanged(in, "Abbreviations", &start);
        std::vector<Replacement> replacements;
        for (const auto& match : *matches)
            replacements.push_back({match.whole.begin, match.whole.end, std::string(expansion)});
        current = applyTtsReplacements(current, replacements, positions_);
    }
    return current;
}

std::string TtsWordingSteps::spellOutWholeNumbers(std::string_view in) const {
    static const std::string source = "\\b\\d+\\b";
    const auto matches = search(patterns_, source, in);
    if (!matches) return unchanged(in, "Whole numbers");
    std::vector<Replacement> replacements;
    for (const auto& match : *matches) {
        const auto value = parseInteger(match.text(in));
        if (!value) continue;
        if (auto words = spellOutFormatter().string(*value))
            replacements.push_back({match.whole.begin, match.whole.end, std::move(*words)});
    }
    return applyTtsReplacements(in, replacements, positions_);
}

std::string TtsWordingSteps::pluralize(std::string_view name) {
    std::string out(name);
    if (name == "foot") return "feet";
    if (name.ends_with('s') || name.ends_with('x') || name.ends_with("ch") || name.ends_with("sh")) return out + "es";
    if (name.size() >= 2 && name.ends_with('y')) {
        if (std::string_view("aeiou").find(name[name.size() - 2]) != std::string_view::npos) return out + "s";
        return out.substr(0, out.size() - 1) + "ies";
    }
    if (name.ends_with('f')) return out.substr(0, out.size() - 1) + "ves";
    if (name.ends_with("fe")) return out.substr(0, out.size() - 2) + "ves";
    return out + "s";
}

const TtsUnitTable& TtsWordingSteps::weightUnits() {
    static const TtsUnitTable table = makeTable({{"g", "gram"},
                                                 {"kg", "kilogram"},
                                                 {"mg", "milligram"},
                                                 {"lb", "pound"},
                                                 {"lbs", "pound"},
                                                 {"oz", "ounce"},
                                                 {"t", "ton"},
                                                 {"ton", "ton"}});
    return table;
}

const TtsUnitTable& TtsWordingSteps::volumeUnits() {
    static const TtsUnitTable table = makeTable({{"ml", "milliliter"},
                                                 {"l", "liter"},
                                                 {"cl", "centiliter"},
                                                 {"dl", "deciliter"},
                                                 {"fl oz", "fluid ounce"},
                                                 {"cup", "cup"},
                                                 {"pt", "pint"},
                                                 {"qt", "quart"},
                                                 {"gal", "gallon"},
                                                 {"tsp", "teaspoon"},
                                                 {"tbsp", "tablespoon"}});
    return table;
}

const TtsUnitTable& TtsWordingSteps::lengthUnits() {
    static const TtsUnitTable table = makeTable({{"mm", "millimeter"},
                                                 {"cm", "centimeter"},
                                                 {"m", "meter"},
                                                 {"km", "kilometer"},
                                                 {"in", "inch"},
                                                 {"ft", "foot"},
                                                 {"yd", "yard"},
                                                 {"mi", "mile"}});
    return table;
}

const TtsUnitTable& TtsWordingSteps::temperatureUnits() {
    static const TtsUnitTable table = makeTable({{"°C", "degrees Celsius"},
                                                 {"°F", "degrees Fahrenheit"},
                                                 {"°K", "degrees Kelvin"},
                                                 {"C", "degrees Celsius"},
                                                 {"F", "degrees Fahrenheit"}},
                                                false);
    return table;
}

const TtsUnitTable& TtsWordingSteps::timeUnits() {
    static const TtsUnitTable table =
        makeTable({{"s", "second"}, {"sec", "second"}, {"min", "minute"}, {"hr", "hour"}, {"h", "hour"}});
    return table;
}

}  // namespace sonavex
