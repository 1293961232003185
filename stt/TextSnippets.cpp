// Small text operations of the engines' logs and of the live recogniser's
// overlap removal, counting characters (code points) rather than bytes.
#include "stt/TextSnippets.h"

#include <algorithm>
#include <cctype>

namespace rilo {

namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool isTrimmed(char c, bool lineBreaks) {
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') return true;
    return lineBreaks && (c == '\n' || c == '\r');
}

}  // namespace

std::string prefixCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size(); ++end) {
        if (!isContinuationByte(text[end]) && characters++ == count) break;
    }
    return std::string(text.substr(0, end));
}

std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

std::string trimmed(std::string_view text, bool lineBreaks) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimmed(text[begin], lineBreaks)) ++begin;
    while (end > begin && isTrimmed(text[end - 1], lineBreaks)) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string lowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return lowercased(text).find(lowercased(part)) != std::string::npos;
}

}  // namespace rilo
