// An index of vocabulary terms by edit distance, so that the rescorer can
// find every term within a few character edits of a spoken word without
// comparing the word with each term. Built once from a list of terms, then
// only searched. Terms with the same text are all kept, one after another
// under distance 0.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/CustomVocabularyTerm.h"

namespace sonavex {

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int distance = 0;
        bool operator==(const SearchResult&) const = default;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    [[nodiscard]] bool isEmpty() const noexcept { return nodes_.empty(); }
    [[nodiscard]] std::size_t count() const noexcept { return termCount_; }

    // Every term whose lower-cased text lies within `maxDistance` edits of
    // the lower-cased query, in no particular order.
    [[nodiscard]] std::vector<SearchResult> search(const std::string& query, int maxDistance) const;

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        // Child node indices keyed by their distance to this node's text.
        std::map<int, std::size_t> children;
    };

    // Nodes live in one list, the root first; the tree is built and searched
    // without recursion, so that thousands of copies of one term (a chain as
    // deep as the copies) cannot exhaust the stack.
    std::vector<Node> nodes_;
    std::size_t termCount_ = 0;
};

}  // namespace sonavex
