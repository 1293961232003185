// ICU does the Unicode work; the break iterator is costly to create, so each
// thread keeps one.
#include "core/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

#include "platform/text/GraphemeClusters.h"
#include "platform/text/Unicode.h"

namespace rilo::unicode_text {

namespace {

const icu::Normalizer2& composedForm() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // ICU's built-in NFC data is part of the library; it cannot be missing.
    return *normalizer;
}

icu::UnicodeString composed(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = composedForm().normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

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

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimmed(UChar32 c, bool lineBreaks) {
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return false;
    return lineBreaks || !isLineBreak(c);
}

}  // namespace

std::string lowercased(std::string_view text) {
    return platform::text::lowercased(text);
}

std::vector<std::u16string> graphemeClusters(std::string_view text) {
    return platform::text::graphemeClusters(text);
}

std::size_t characterCount(std::string_view text) {
    const icu::UnicodeString unicode = fromUtf8(text);
    icu::BreakIterator* breaks = characterBreaks();
    if (breaks == nullptr) return static_cast<std::size_t>(unicode.countChar32());
    breaks->setText(unicode);
    std::size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

namespace {

// Walks `count` character boundaries from one end of the UTF-8 text and gives
// the byte offset reached; UText reads the bytes in place, without a copy.
std::size_t characterBoundary(std::string_view text, std::size_t count, bool fromEnd) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    icu::BreakIterator* breaks = characterBreaks();
    if (U_FAILURE(status) || breaks == nullptr) {
        utext_close(utext);
        // Without break data every code point stands alone.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto length = static_cast<std::int32_t>(text.size());
        std::int32_t offset = fromEnd ? length : 0;
        for (std::size_t i = 0; i < count && offset != (fromEnd ? 0 : length); ++i) {
            if (fromEnd)
                U8_BACK_1(bytes, 0, offset);
            else
                U8_FWD_1(bytes, offset, length);
        }
        return static_cast<std::size_t>(offset);
    }
    breaks->setText(utext, status);
    std::int32_t offset = fromEnd ? breaks->last() : breaks->first();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t next = fromEnd ? breaks->previous() : breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        offset = next;
    }
    // The iterator keeps a shallow copy of the UText; give it an empty text
    // before the bytes go away.
    breaks->setText(icu::UnicodeString());
    utext_close(utext);
    return static_cast<std::size_t>(offset);
}

}  // namespace

std::string_view firstCharacters(std::string_view text, std::size_t count) {
    return text.substr(0, characterBoundary(text, count, false));
}

std::string_view lastCharacters(std::string_view text, std::size_t count) {
    return text.substr(characterBoundary(text, count, true));
}

std::string trimmed(std::string_view text, bool lineBreaks) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (!isTrimmed(c, lineBreaks)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (!isTrimmed(c, lineBreaks)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool canonicallyEquivalent(std::string_view first, std::string_view second) {
    if (first == second) return true;
    return composed(fromUtf8(first)) == composed(fromUtf8(second));
}

}  // namespace rilo::unicode_text
