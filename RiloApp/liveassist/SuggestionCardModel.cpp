// The suggestion cards' decisions that depend on the item alone.
#include "RiloApp/liveassist/SuggestionCardModel.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/UnicodeText.h"

namespace rilo {

CardAccent cardAccent(std::string_view type) noexcept {
    if (type == "answer") return CardAccent::answer;
    if (type == "competitor") return CardAccent::competitor;
    if (type == "objection") return CardAccent::objection;
    return CardAccent::other;
}

std::string searchQuery(std::string_view content) {
    std::string query;
    int words = 0;
    std::size_t position = 0;
    while (words < 3 && position < content.size()) {
        const std::size_t blank = content.find(' ', position);
        const std::size_t end = blank == std::string_view::npos ? content.size() : blank;
        if (end > position) {
            if (words > 0) query += ' ';
            query.append(content.substr(position, end - position));
            ++words;
        }
        position = end + 1;
    }
    return query;
}

std::optional<std::string> searchRowText(const LiveAssistItem& item) {
    if (item.source != "kb") return std::nullopt;
    return "Searched \"" + searchQuery(item.content) + "\"";
}

bool isLongerThan(std::string_view content, std::size_t length) {
    // A character takes at least one byte, so short texts need no counting.
    if (content.size() <= length) return false;
    return unicode_text::characterCount(unicode_text::firstCharacters(content, length + 1)) > length;
}

int litConfidenceBars(double confidence) noexcept {
    int lit = 0;
    for (int bar = 0; bar < confidenceBarCount; ++bar)
        if (confidence * 3 > bar) ++lit;
    return lit;
}

std::string elapsedText(double seconds) {
    // Beyond this the minutes no longer fit the format's integer.
    constexpr double longest = static_cast<double>(std::numeric_limits<int>::max()) * 60;
    const double whole = std::isfinite(seconds) && seconds > 0 ? std::floor(std::min(seconds, longest)) : 0;
    const long long total = static_cast<long long>(whole);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(total / 60), static_cast<int>(total % 60));
    return text;
}

}  // namespace rilo
