#include "Sonavex/vocabulary/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace sonavex::unicode_text {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString result = normalizer->normalize(fromUTF8(text), status);
    return U_FAILURE(status) ? std::string(text) : toUTF8(result);
}

// Plain ASCII is its own NFC, NFKC and mark-free form and lower-cases
// letter by letter; most terms are ASCII, so they skip ICU altogether.
bool isASCII(std::string_view text) noexcept {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ASCII and the tokenizer's word mark U+2581, none of which joins with a
// neighbour into one grapheme cluster (but CR LF) and none of which is
// followed by anything that could join it here.
bool isASCIIOrWordMarks(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) continue;
        if (text.substr(i, 3) != "\xE2\x96\x81") return false;
        i += 2;
    }
    return true;
}

// Creating a character break iterator costs far more than using one.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    return breaks.get();
}

}  // namespace

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString unicode = fromUTF8(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

std::string nfkc(std::string_view text) {
    return isASCII(text) ? std::string(text) : normalized(text, &icu::Normalizer2::getNFKCInstance);
}

std::string nfc(std::string_view text) {
    return isASCII(text) ? std::string(text) : normalized(text, &icu::Normalizer2::getNFCInstance);
}

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> clusters;
    if (text.empty()) return clusters;
    if (isASCIIOrWordMarks(text)) {
        // Here only CR LF joins two characters into one cluster.
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = 1;
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                length = 3;
            else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                length = 2;
            clusters.emplace_back(text.substr(i, length));
            i += length;
        }
        return clusters;
    }
    const icu::UnicodeString unicode = fromUTF8(text);
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) {
        for (char32_t c : codePoints(text)) clusters.push_back(toUTF8(icu::UnicodeString(static_cast<UChar32>(c))));
        return clusters;
    }
    breaks->setText(unicode);
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        clusters.push_back(toUTF8(icu::UnicodeString(unicode, start, end - start)));
    }
    return clusters;
}

std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    points.reserve(text.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        points.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return points;
}

std::string withoutMarks(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString decomposed = decomposition->normalize(fromUTF8(text), status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) kept.append(c);
        i += U16_LENGTH(c);
    }
    return nfc(toUTF8(kept));
}

std::string_view trimmed(std::string_view text, bool (*test)(char32_t) noexcept) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !test(static_cast<char32_t>(c))) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !test(static_cast<char32_t>(c))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool isControlOrFormat(char32_t c) noexcept {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isDecimalDigit(char32_t c) noexcept {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isLetterOrMark(char32_t c) noexcept {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isHorizontalWhitespace(char32_t c) noexcept {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespace(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isLineBreak(char32_t c) noexcept {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace sonavex::unicode_text
