#include "meeting/MeetingLinks.h"

#include <array>
#include <regex>

namespace rilo {

namespace {

const std::array<std::regex, 5>& meetingLinkPatterns() {
    static const std::array<std::regex, 5> patterns{
        std::regex(R"(https://[a-z0-9]+\.zoom\.us/j/[0-9]+\S*)"),
        std::regex(R"(https://teams\.microsoft\.com/l/meetup-join/\S+)"),
        std::regex(R"(https://meet\.google\.com/[a-z]+-[a-z]+-[a-z]+)"),
        std::regex(R"(https://[a-z]+\.webex\.com/\S+)"),
        std::regex(R"(facetime://\S+)"),
    };
    return patterns;
}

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
    std::smatch match;
    for (const auto& pattern : meetingLinkPatterns())
        if (std::regex_search(joined, match, pattern)) return match.str();
    return std::nullopt;
}

}  // namespace rilo
