#include "Sonavex/tts/SSMLTypes.h"

#include <algorithm>

#include "platform/text/Unicode.h"

namespace sonavex {

namespace text = platform::text;

namespace {

// The scalars of well-formed UTF-8, one at a time (U+FFFD for a bad byte).
template <typename Visit>
bool anyScalar(std::string_view s, Visit&& visit) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        length = std::min(length, s.size() - i);
        if (visit(text::firstScalar(s.substr(i, length)))) return true;
        i += length;
    }
    return false;
}

bool isCombiningMark(char32_t scalar) {
    const auto category = text::generalCategory(scalar);
    return category == text::GeneralCategory::nonSpacingMark ||
           category == text::GeneralCategory::combiningSpacingMark || category == text::GeneralCategory::enclosingMark;
}

}  // namespace

bool isPhoneticApostrophe(std::string_view character) noexcept {
    return std::find(phoneticApostropheCharacters.begin(), phoneticApostropheCharacters.end(), character) !=
           phoneticApostropheCharacters.end();
}

bool isEmoji(std::string_view character) noexcept {
    return anyScalar(character, [](char32_t c) { return text::isEmoji(c) || text::isEmojiPresentation(c); });
}

void TtsWordCounter::add(std::string_view character) noexcept {
    const char32_t first = text::firstScalar(character);
    if (text::isAlphabetic(first) || text::hasNumericType(first) || isPhoneticApostrophe(character) ||
        isEmoji(character)) {
        inWord_ = true;
        return;
    }
    if (!inWord_) return;
    if (marksContinueWords_ && !character.empty() &&
        !anyScalar(character, [](char32_t c) { return !isCombiningMark(c); }))
        return;
    endWord();
}

void TtsWordCounter::endWord() noexcept {
    if (inWord_) ++count_;
    inWord_ = false;
}

}  // namespace sonavex
