// Most texts the rescorer compares are plain ASCII words, where every byte is
// a character of its own (CR LF aside); they skip the Unicode segmentation,
// which dominates the cost of a comparison otherwise.
#include "Sonavex/vocabulary/StringUtils.h"

#include "platform/text/GraphemeClusters.h"

namespace sonavex::StringUtils {

namespace {

bool isSimpleAscii(std::string_view text) noexcept {
    char previous = 0;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (previous == '\r' && c == '\n') return false;
        previous = c;
    }
    return true;
}

}  // namespace

int levenshteinDistance(std::string_view first, std::string_view second) {
    if (isSimpleAscii(first) && isSimpleAscii(second))
        return levenshteinDistance(std::span<const char>(first.data(), first.size()),
                                   std::span<const char>(second.data(), second.size()));
    return levenshteinDistance(platform::text::graphemeClusters(first), platform::text::graphemeClusters(second));
}

int characterCount(std::string_view text) {
    if (isSimpleAscii(text)) return static_cast<int>(text.size());
    return static_cast<int>(platform::text::graphemeClusters(text).size());
}

}  // namespace sonavex::StringUtils
