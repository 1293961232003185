// The classic dynamic-programming distance over grapheme clusters. Two rows
// suffice: the texts compared are short spoken commands.
#include "core/FuzzyMatch.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/UnicodeText.h"

namespace rilo {

std::int64_t levenshteinDistance(std::string_view first, std::string_view second) {
    const auto a = unicode_text::graphemeClusters(unicode_text::lowercased(first));
    const auto b = unicode_text::graphemeClusters(unicode_text::lowercased(second));
    const auto m = a.size();
    const auto n = b.size();
    if (m == 0) return static_cast<std::int64_t>(n);
    if (n == 0) return static_cast<std::int64_t>(m);

    std::vector<std::int64_t> previous(n + 1);
    std::vector<std::int64_t> current(n + 1);
    std::iota(previous.begin(), previous.end(), 0);
    for (std::size_t i = 1; i <= m; ++i) {
        current[0] = static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= n; ++j) {
            const std::int64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j - 1] + cost, current[j - 1] + 1, previous[j] + 1});
        }
        std::swap(previous, current);
    }
    return previous[n];
}

bool fuzzyMatches(std::string_view first, std::string_view second, std::int64_t maxDistance) {
    return levenshteinDistance(first, second) <= maxDistance;
}

}  // namespace rilo
