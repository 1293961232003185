// Small text operations of the engines' logs and of the live recogniser's
// overlap removal, counting code points rather than bytes.
#include "stt/TextSnippets.h"

namespace rilo {

namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string prefixCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size(); ++end) {
        if (!isContinuationByte(text[end]) && characters++ == count) break;
    }
    return std::string(text.substr(0, end));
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
