// The five link forms are matched by hand rather than with std::regex: its
// matcher recurses once per character of a "\S+" run, so an invitation with a
// very long token after a link's host would overflow the stack. Each form is a
// fixed prefix followed by runs of one character class, so a single forward
// scan per candidate finds exactly what the patterns would.
#include "meeting/MeetingLinks.h"

#include <array>
#include <string_view>

namespace rilo {

namespace {

constexpr std::size_t noMatch = std::string_view::npos;

// The whitespace of the patterns' "\S": space, tab, line feed, vertical tab,
// form feed and carriage return.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isLowerLetter(char c) {
    return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLowerLetterOrDigit(char c) {
    return isLowerLetter(c) || isDigit(c);
}

template <typename Predicate>
std::size_t runEnd(std::string_view text, std::size_t from, Predicate belongs) {
    while (from < text.size() && belongs(text[from])) ++from;
    return from;
}

std::size_t nonSpaceRunEnd(std::string_view text, std::size_t from) {
    return runEnd(text, from, [](char c) { return !isSpace(c); });
}

// The position after `literal` when it stands at `from`.
std::size_t after(std::string_view text, std::size_t from, std::string_view literal) {
    if (from == noMatch || text.substr(from, literal.size()) != literal) return noMatch;
    return from + literal.size();
}

// One or more characters of a class at `from`; the position after them.
template <typename Predicate>
std::size_t oneOrMore(std::string_view text, std::size_t from, Predicate belongs) {
    if (from == noMatch) return noMatch;
    const auto end = runEnd(text, from, belongs);
    return end > from ? end : noMatch;
}

// Each matcher takes a position where its form's prefix starts and answers
// where the link ends, or noMatch.
std::size_t zoomLink(std::string_view text, std::size_t from) {
    auto position = oneOrMore(text, after(text, from, "https://"), isLowerLetterOrDigit);
    position = oneOrMore(text, after(text, position, ".zoom.us/j/"), isDigit);
    return position == noMatch ? noMatch : nonSpaceRunEnd(text, position);
}

std::size_t teamsLink(std::string_view text, std::size_t from) {
    return oneOrMore(text, after(text, from, "https://teams.microsoft.com/l/meetup-join/"),
                     [](char c) { return !isSpace(c); });
}

std::size_t meetLink(std::string_view text, std::size_t from) {
    auto position = oneOrMore(text, after(text, from, "https://meet.google.com/"), isLowerLetter);
    position = oneOrMore(text, after(text, position, "-"), isLowerLetter);
    return oneOrMore(text, after(text, position, "-"), isLowerLetter);
}

std::size_t webexLink(std::string_view text, std::size_t from) {
    const auto position = oneOrMore(text, after(text, from, "https://"), isLowerLetter);
    return oneOrMore(text, after(text, position, ".webex.com/"), [](char c) { return !isSpace(c); });
}

std::size_t faceTimeLink(std::string_view text, std::size_t from) {
    return oneOrMore(text, after(text, from, "facetime://"), [](char c) { return !isSpace(c); });
}

struct LinkForm {
    std::string_view prefix;  // every match starts with it
    std::size_t (*match)(std::string_view, std::size_t);
};

// In the order in which the services are tried.
constexpr std::array<LinkForm, 5> linkForms{{
    {"https://", zoomLink},
    {"https://teams.microsoft.com/", teamsLink},
    {"https://meet.google.com/", meetLink},
    {"https://", webexLink},
    {"facetime://", faceTimeLink},
}};

}  // namespace

std::optional<std::string> extractMeetingURL(const std::optional<std::string>& notes,
                                             const std::optional<std::string>& location,
                                             const std::optional<std::string>& url) {
    std::string joined;
    bool first = true;
    for (const auto* part : {&notes, &location, &url}) {
        if (!*part) continue;
        if (!first) joined += ' ';
        joined += **part;
        first = false;
    }
    const std::string_view text = joined;
    for (const auto& form : linkForms) {
        for (auto start = text.find(form.prefix); start != noMatch; start = text.find(form.prefix, start + 1)) {
            const auto end = form.match(text, start);
            if (end != noMatch) return std::string(text.substr(start, end - start));
        }
    }
    return std::nullopt;
}

}  // namespace rilo
