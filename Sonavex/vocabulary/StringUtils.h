// Edit distance with unit costs (substitution, insertion, deletion; no
// transposition). The text form counts user-perceived characters and treats
// canonically equivalent ones as equal; the generic form works on any lists
// whose elements compare with ==. The rescorer's similarity and the BK-tree
// stand on it.
#pragma once

#include <algorithm>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

namespace sonavex::StringUtils {

template <class Element>
[[nodiscard]] int levenshteinDistance(std::span<const Element> first, std::span<const Element> second) {
    const std::size_t m = first.size();
    const std::size_t n = second.size();
    if (m == 0) return static_cast<int>(n);
    if (n == 0) return static_cast<int>(m);
    // Two rows of the table suffice for its bottom-right cell.
    std::vector<int> previous(n + 1);
    std::vector<int> current(n + 1);
    std::iota(previous.begin(), previous.end(), 0);
    for (std::size_t i = 1; i <= m; ++i) {
        current[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= n; ++j) {
            const int substitution = previous[j - 1] + (first[i - 1] == second[j - 1] ? 0 : 1);
            current[j] = std::min({substitution, current[j - 1] + 1, previous[j] + 1});
        }
        std::swap(previous, current);
    }
    return previous[n];
}

template <class Element>
[[nodiscard]] int levenshteinDistance(const std::vector<Element>& first, const std::vector<Element>& second) {
    return levenshteinDistance(std::span<const Element>(first), std::span<const Element>(second));
}

// In characters of the UTF-8 texts as written (no case folding).
[[nodiscard]] int levenshteinDistance(std::string_view first, std::string_view second);

// The number of user-perceived characters of UTF-8 `text`.
[[nodiscard]] int characterCount(std::string_view text);

}  // namespace sonavex::StringUtils
