// Searching terms by edit distance: the results are exactly the terms within
// the distance of the lower-cased query, duplicates included, in any order.
#include <gtest/gtest.h>

#include <algorithm>

#include "Sonavex/vocabulary/BKTree.h"
#include "Sonavex/vocabulary/StringUtils.h"

using sonavex::BKTree;
using sonavex::CustomVocabularyTerm;

namespace {

std::vector<CustomVocabularyTerm> terms(const std::vector<std::string>& texts) {
    std::vector<CustomVocabularyTerm> made;
    for (const auto& text : texts) made.emplace_back(text);
    return made;
}

// (text, distance) of each result, sorted, for comparison regardless of order.
std::vector<std::pair<std::string, int>> found(const BKTree& tree, const std::string& query, int maxDistance) {
    std::vector<std::pair<std::string, int>> results;
    for (const auto& result : tree.search(query, maxDistance)) {
        EXPECT_EQ(result.normalizedText, result.term.textLowercased);
        results.emplace_back(result.term.text, result.distance);
    }
    std::sort(results.begin(), results.end());
    return results;
}

}  // namespace

TEST(BKTree, FindsExactlyTheTermsWithinTheDistance) {
    const std::vector<std::string> texts{"Kubernetes", "kubernetes", "Postgres", "postgis", "Redis",         "Rust",
                                         "rest",       "",           "Kafka",    "Kafka",   "\u00C9t\u00E9", "docker"};
    const BKTree tree(terms(texts));
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), texts.size());

    for (const std::string query :
         {"KUBERNETES", "postgress", "rust", "kafka", "", "\u00E9te\u0301", "dockers", "zz"}) {
        for (const int maxDistance : {-1, 0, 1, 2, 3, 12}) {
            std::vector<std::pair<std::string, int>> expected;
            for (const auto& text : texts) {
                const int distance = sonavex::StringUtils::levenshteinDistance(
                    CustomVocabularyTerm(query).textLowercased, CustomVocabularyTerm(text).textLowercased);
                if (distance <= maxDistance) expected.emplace_back(text, distance);
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(found(tree, query, maxDistance), expected) << query << " within " << maxDistance;
        }
    }
    EXPECT_EQ(found(tree, "KAFKA", 0), (std::vector<std::pair<std::string, int>>{{"Kafka", 0}, {"Kafka", 0}}));
}

TEST(BKTree, AnEmptyTreeFindsNothing) {
    const BKTree tree(terms({}));
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0u);
    EXPECT_TRUE(tree.search("", 5).empty());
}

TEST(BKTree, ManyCopiesOfOneTermBuildAndAreAllFound) {
    constexpr std::size_t kCopies = 100000;
    std::vector<CustomVocabularyTerm> copies(kCopies, CustomVocabularyTerm("Wrenly"));
    copies.emplace_back("Wrens");
    const BKTree tree(copies);
    EXPECT_EQ(tree.count(), kCopies + 1);
    const auto results = tree.search("wrenly", 0);
    EXPECT_EQ(results.size(), kCopies);
    EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](const auto& r) { return r.distance == 0; }));
    EXPECT_EQ(tree.search("wrens", 0).size(), 1u);
}
