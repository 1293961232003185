// The break iterator is costly to create, so each thread keeps one.
#include "platform/text/GraphemeClusters.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

namespace platform::text {

namespace {

icu::UnicodeString composed(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) return text;
    icu::UnicodeString result = normalizer->normalize(text, status);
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

std::u16string toU16(const icu::UnicodeString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
}

}  // namespace

std::vector<std::u16string> graphemeClusters(std::string_view text) {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::vector<std::u16string> clusters;
    icu::BreakIterator* breaks = characterBreaks();
    if (breaks == nullptr) {
        // Without break data every code point stands alone.
        for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
            icu::UnicodeString single;
            single.append(unicode.char32At(i));
            clusters.push_back(toU16(single));
        }
        return clusters;
    }
    breaks->setText(unicode);
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        clusters.push_back(toU16(composed(icu::UnicodeString(unicode, start, end - start))));
    // The iterator keeps a reference to the text; leave it an empty one.
    breaks->setText(icu::UnicodeString());
    return clusters;
}

}  // namespace platform::text
