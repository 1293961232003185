// Terms are inserted one by one in their given order, each walking down from
// the root along the key of its distance to every node it meets; this gives
// the same tree as grouping the terms by distance level by level. Along a run
// of distance-0 children every node has the same text, so the distance met
// at the run's head holds for the whole run: insertion jumps to the run's
// end, and search reuses the head's distance.
#include "Sonavex/vocabulary/BKTree.h"

#include <algorithm>
#include <unordered_map>

#include "Sonavex/vocabulary/StringUtils.h"
#include "Sonavex/vocabulary/UnicodeText.h"

namespace sonavex {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(terms.size()) {
    nodes_.reserve(terms.size());
    // The last node of the distance-0 run that starts at a node.
    std::unordered_map<std::size_t, std::size_t> runEnd;
    for (const CustomVocabularyTerm& term : terms) {
        const std::size_t added = nodes_.size();
        if (added == 0) {
            nodes_.push_back({term, term.textLowercased, {}});
            continue;
        }
        std::size_t node = 0;
        while (true) {
            const int distance = StringUtils::levenshteinDistance(term.textLowercased, nodes_[node].normalizedText);
            if (distance == 0) {
                auto end = runEnd.find(node);
                const std::size_t last = end == runEnd.end() ? node : end->second;
                nodes_[last].children.emplace(0, added);
                runEnd[node] = added;
                break;
            }
            const auto child = nodes_[node].children.find(distance);
            if (child == nodes_[node].children.end()) {
                nodes_[node].children.emplace(distance, added);
                break;
            }
            node = child->second;
        }
        nodes_.push_back({term, term.textLowercased, {}});
    }
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, int maxDistance) const {
    std::vector<SearchResult> results;
    if (nodes_.empty() || maxDistance < 0) return results;
    const std::string lowered = unicode_text::lowercased(query);
    struct Pending {
        std::size_t node;
        int knownDistance;  // -1 when not yet computed
    };
    std::vector<Pending> stack{{0, -1}};
    while (!stack.empty()) {
        const Pending pending = stack.back();
        stack.pop_back();
        const Node& node = nodes_[pending.node];
        const int distance = pending.knownDistance >= 0
                                 ? pending.knownDistance
                                 : StringUtils::levenshteinDistance(lowered, node.normalizedText);
        if (distance <= maxDistance) results.push_back({node.term, node.normalizedText, distance});
        const int lowest = std::max(0, distance - maxDistance);
        const int highest = distance + maxDistance;
        for (auto child = node.children.lower_bound(lowest); child != node.children.end() && child->first <= highest;
             ++child)
            stack.push_back({child->second, child->first == 0 ? distance : -1});
    }
    return results;
}

}  // namespace sonavex
