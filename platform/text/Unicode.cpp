#include "platform/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace platform::text {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool staysWithPrevious(UChar32 c) noexcept {
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR;
}

// Creating a break iterator loads and clones ICU's rules, which costs more
// than splitting a word; each thread keeps one and reuses it.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    return iterator.get();
}

}  // namespace

GeneralCategory generalCategory(char32_t scalar) noexcept {
    return static_cast<GeneralCategory>(u_charType(static_cast<UChar32>(scalar)));
}

bool isAlphabetic(char32_t scalar) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}

bool hasNumericType(char32_t scalar) noexcept {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(char32_t scalar) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool isEmoji(char32_t scalar) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI);
}

bool isEmojiPresentation(char32_t scalar) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_PRESENTATION);
}

bool isRegexSpace(char32_t scalar) noexcept {
    // ICU builds \s from the White_Space property, vertical tab and U+0085 included.
    return isWhiteSpace(scalar);
}

bool isRegexWordCharacter(char32_t scalar) noexcept {
    // [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200c\u200d]
    const auto c = static_cast<UChar32>(scalar);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 || c == 0x200C || c == 0x200D;
}

bool isRegexWordBoundary(std::string_view text, std::size_t byteOffset) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(byteOffset);
    bool currentIsWord = false;
    if (i < length) {
        UChar32 c = 0;
        std::int32_t next = i;
        U8_NEXT(s, next, length, c);
        if (c < 0) c = 0xFFFD;
        if (staysWithPrevious(c)) return false;
        currentIsWord = isRegexWordCharacter(static_cast<char32_t>(c));
    }
    bool previousIsWord = false;
    while (i > 0) {
        UChar32 p = 0;
        U8_PREV(s, 0, i, p);
        if (p < 0) p = 0xFFFD;
        if (!staysWithPrevious(p)) {
            previousIsWord = isRegexWordCharacter(static_cast<char32_t>(p));
            break;
        }
    }
    return currentIsWord != previousIsWord;
}

char32_t firstScalar(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<std::int32_t>(text.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string wellFormedUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    bool wellFormed = length <= INT32_MAX;
    for (std::int32_t i = 0; wellFormed && i < length;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(s, i, static_cast<std::int32_t>(length), c);
        wellFormed = c >= 0;
    }
    if (wellFormed) return std::string(text);
    return toUtf8(fromUtf8(text));
}

std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) return std::string(text);
    const icu::UnicodeString result = normalizer->normalize(fromUtf8(text), status);
    return U_SUCCESS(status) ? toUtf8(result) : std::string(text);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode = fromUtf8(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::string caseFolded(std::string_view text) {
    icu::UnicodeString unicode = fromUtf8(text);
    unicode.foldCase();
    return toUtf8(unicode);
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> clusters;
    if (text.empty()) return clusters;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
    icu::BreakIterator* breaks = characterBreaks();
    if (U_SUCCESS(status) && breaks) breaks->setText(utext.get(), status);
    if (U_FAILURE(status) || !breaks) {
        // Without break data every byte sequence of one scalar stands alone.
        const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto length = static_cast<std::int32_t>(text.size());
        for (std::int32_t i = 0; i < length;) {
            const std::int32_t start = i;
            U8_FWD_1(s, i, length);
            clusters.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
        return clusters;
    }
    // On UTF-8 text the iterator's indexes are byte offsets.
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        clusters.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    // The iterator keeps a reference to the text, which is closed on return.
    breaks->setText(icu::UnicodeString());
    return clusters;
}

}  // namespace platform::text
