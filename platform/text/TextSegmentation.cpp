#include "platform/text/TextSegmentation.h"

#include <libexttextcat/textcat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/text/Unicode.h"

namespace platform::text {

namespace {

using UTextPointer = std::unique_ptr<UText, decltype(&utext_close)>;

// Runs `breaks` over the text and hands every piece between two boundaries
// to `piece`; false when ICU could not open the iterator.
template <typename Piece>
bool forEachBreak(std::string_view text, icu::BreakIterator* breaks, UErrorCode status, Piece&& piece) {
    if (U_FAILURE(status) || breaks == nullptr) return false;
    UTextPointer utext(utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status),
                       &utext_close);
    breaks->setText(utext.get(), status);
    if (U_FAILURE(status)) return false;
    // On UTF-8 text the iterator's indexes are byte offsets.
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        piece(TextRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
    return true;
}

bool isPunctuation(char32_t scalar) noexcept {
    switch (generalCategory(scalar)) {
        case GeneralCategory::connectorPunctuation:
        case GeneralCategory::dashPunctuation:
        case GeneralCategory::startPunctuation:
        case GeneralCategory::endPunctuation:
        case GeneralCategory::initialPunctuation:
        case GeneralCategory::finalPunctuation:
        case GeneralCategory::otherPunctuation: return true;
        default: return false;
    }
}

bool isAllPunctuation(std::string_view token) {
    if (token.empty()) return false;
    for (std::size_t i = 0; i < token.size();) {
        const auto lead = static_cast<unsigned char>(token[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (!isPunctuation(firstScalar(token.substr(i, length)))) return false;
        i += length;
    }
    return true;
}

// The classifier reads some hundred profile files: made once, used under a lock.
struct LanguageClassifier {
    std::mutex mutex;
    void* handle = nullptr;
    LanguageClassifier() {
        handle = special_textcat_Init("/usr/share/libexttextcat/fpdb.conf", "/usr/share/libexttextcat/");
    }
    ~LanguageClassifier() {
        if (handle != nullptr) textcat_Done(handle);
    }
};

}  // namespace

std::vector<TextRange> sentenceRanges(std::string_view text, const std::string& language) {
    std::vector<TextRange> ranges;
    if (text.empty()) return ranges;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createSentenceInstance(icu::Locale(language.c_str()), status));
    if (!forEachBreak(text, breaks.get(), status, [&](TextRange range) { ranges.push_back(range); }))
        return {TextRange{0, text.size()}};
    return ranges;
}

std::vector<TextRange> punctuationTokens(std::string_view text) {
    std::vector<TextRange> tokens;
    if (text.empty()) return tokens;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    forEachBreak(text, breaks.get(), status, [&](TextRange range) {
        if (isAllPunctuation(text.substr(range.begin, range.end - range.begin))) tokens.push_back(range);
    });
    return tokens;
}

std::string dominantLanguage(std::string_view text) {
    static LanguageClassifier classifier;
    if (classifier.handle == nullptr || text.empty()) return {};
    // The n-gram profile of the first few kilobytes names the language as
    // well as the whole text does, at a fixed cost however long the text.
    constexpr std::size_t sampleBytes = 8192;
    std::size_t length = std::min(text.size(), sampleBytes);
    while (length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    std::string answer;
    {
        std::lock_guard lock(classifier.mutex);
        const char* result = textcat_Classify(classifier.handle, text.data(), length);
        if (result != nullptr) answer = result;
    }
    // "[en--utf8][de--utf8]": the first candidate's code, before its dashes.
    if (answer.size() < 3 || answer.front() != '[') return {};
    const std::size_t end = answer.find_first_of("-]", 1);
    if (end == std::string::npos) return {};
    return answer.substr(1, end - 1);
}

}  // namespace platform::text
