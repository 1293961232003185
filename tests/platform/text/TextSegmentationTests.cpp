// Sentences, punctuation tokens and the dominant language of a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/TextSegmentation.h"

using namespace platform::text;

namespace {

std::vector<std::string> pieces(std::string_view text, const std::vector<TextRange>& ranges) {
    std::vector<std::string> out;
    for (const auto& range : ranges) out.emplace_back(text.substr(range.begin, range.end - range.begin));
    return out;
}

}  // namespace

TEST(TextSegmentation, SentencesCoverTheWholeText) {
    const std::string text = "Smith arrived. Was he late? No!  Fine";
    EXPECT_EQ(pieces(text, sentenceRanges(text, "en")),
              (std::vector<std::string>{"Smith arrived. ", "Was he late? ", "No!  ", "Fine"}));
    EXPECT_TRUE(sentenceRanges("", "en").empty());
    const std::string unknownLanguage = "One. Two.";
    EXPECT_EQ(pieces(unknownLanguage, sentenceRanges(unknownLanguage, "zz")),
              (std::vector<std::string>{"One. ", "Two."}));
}

TEST(TextSegmentation, PunctuationTokensAreMarksOnly) {
    const std::string text = "Well, it's 3.5 \u2014 e-mail (maybe)\u2026 \u00A9";
    EXPECT_EQ(pieces(text, punctuationTokens(text)),
              (std::vector<std::string>{",", "\u2014", "-", "(", ")", "\u2026"}));
}

TEST(TextSegmentation, NamesTheDominantLanguage) {
    EXPECT_EQ(dominantLanguage("The quick brown fox jumps over the lazy dog while the farmer watches from the "
                               "window of his old house."),
              "en");
    EXPECT_EQ(dominantLanguage("Der schnelle braune Fuchs springt über den faulen Hund, während der Bauer aus dem "
                               "Fenster seines alten Hauses zuschaut."),
              "de");
    EXPECT_EQ(dominantLanguage(""), "");
}
