// The user's lexicon: the line format with its four errors and their line
// numbers, and lookups by exact spelling, letter case and punctuation.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsCustomLexicon.h"
#include "platform/foundation/FileError.h"
#include "tests/support/ScratchFolder.h"

using sonavex::TtsCustomLexicon;
using sonavex::TTSError;
using Tokens = std::vector<std::string>;

namespace {

std::string parseFailure(const std::string& text) {
    try {
        (void)TtsCustomLexicon::parse(text);
    } catch (const TTSError& error) {
        EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
        return error.detail();
    }
    return "parsed";
}

}  // namespace

TEST(TtsCustomLexicon, SkipsBlankAndCommentLinesAndSplitsAtTheFirstEquals) {
    const auto lexicon = TtsCustomLexicon::parse(
        "\n   # note\n\t\nword=a#b\na=b=c\n  New York \t= n u  j ɔ r k \nhello=həˈloʊ\nhello=h ə l oʊ\n");
    EXPECT_EQ(lexicon.count(), 4U);
    EXPECT_EQ(lexicon.phonemes("word"), (Tokens{"a", "#", "b"}));
    EXPECT_EQ(lexicon.phonemes("a"), (Tokens{"b", "=", "c"}));
    EXPECT_EQ(lexicon.phonemes("New York"), (Tokens{"n", " ", "u", " ", "j", " ", "ɔ", " ", "r", " ", "k"}));
    // The last line of a word wins.
    EXPECT_EQ(lexicon.phonemes("hello"), (Tokens{"h", " ", "ə", " ", "l", " ", "o", "ʊ"}));

    for (const char* text : {"", "\n\n", "# only a comment\r\n  # another"}) {
        const auto blank = TtsCustomLexicon::parse(text);
        EXPECT_TRUE(blank.isEmpty()) << text;
        EXPECT_EQ(blank.count(), 0U);
        EXPECT_FALSE(blank.phonemes("anything"));
    }
    EXPECT_TRUE(TtsCustomLexicon::empty().isEmpty());
}

TEST(TtsCustomLexicon, ReportsTheFirstBadLineByItsNumber) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"# header\n\nhello\nok=a", "Invalid lexicon format at line 3: missing '=' separator"},
        {"=x", "Invalid lexicon format at line 1: empty word"},
        {"a=b\nword=", "Invalid lexicon format at line 2: empty phonemes for 'word'"},
        {"word=   ", "Invalid lexicon format at line 1: empty phonemes for 'word'"},
        // An em space is trimmed like any space separator.
        {"word=\u2003", "Invalid lexicon format at line 1: empty phonemes for 'word'"},
        // CR LF ends one line and leaves an empty one.
        {"a=b\r\nbad", "Invalid lexicon format at line 3: missing '=' separator"},
        {"a=b\u2028bad", "Invalid lexicon format at line 2: missing '=' separator"},
        {"a=b\nw=\xC3(\n", "Invalid lexicon format at line 2: not valid UTF-8"},
        // The first bad line decides, whatever comes after it.
        {"x\n=y", "Invalid lexicon format at line 1: missing '=' separator"},
    };
    for (const auto& testCase : cases) EXPECT_EQ(parseFailure(testCase.text), testCase.message) << testCase.text;
}

TEST(TtsCustomLexicon, FindsOtherCasesAndPunctuationThroughThePreferredEntry) {
    const TtsCustomLexicon lexicon({{"hello", {"h"}},
                                    {"Hello", {"H"}},
                                    {"Apple", {"A"}},
                                    {"APPLE", {"AA"}},
                                    {"don't", {"d"}},
                                    {"!!!", {"bang"}},
                                    {"e-mail", {"m"}}});
    const struct {
        const char* word;
        std::optional<Tokens> expected;
    } lookups[] = {
        {"Hello", Tokens{"H"}},       // exact
        {"HELLO", Tokens{"h"}},       // the canonical lower-case candidate
        {"hello!", Tokens{"h"}},      // normalised
        {"apple", Tokens{"AA"}},      // neither canonical: the smaller word
        {"don\u2019t", Tokens{"d"}},  // apostrophe kind
        {"DON'T", Tokens{"d"}},      {"!!!", Tokens{"bang"}},
        {"???", std::nullopt},  // normalises to nothing: never matches "!!!"
        {"email", Tokens{"m"}},      {"mail", std::nullopt},
    };
    for (const auto& lookup : lookups) EXPECT_EQ(lexicon.phonemes(lookup.word), lookup.expected) << lookup.word;
    EXPECT_EQ(lexicon.lowercaseEntries().at("apple"), (Tokens{"AA"}));
}

TEST(TtsCustomLexicon, ComparesWordsUnderCanonicalEquivalence) {
    const TtsCustomLexicon lexicon(TtsCustomLexicon::Map{{"caf\u00E9", {"k"}}});
    EXPECT_EQ(lexicon.phonemes("cafe\u0301"), (Tokens{"k"}));
    EXPECT_EQ(lexicon.phonemes("CAFE\u0301"), (Tokens{"k"}));
}

TEST(TtsCustomLexicon, MergedPrefersTheOtherLexicon) {
    const auto mine = TtsCustomLexicon::parse("tomato=t ə m eɪ t oʊ\nkeep=k");
    const auto theirs = TtsCustomLexicon::parse("tomato=t ə m ɑ t oʊ");
    const auto merged = mine.merged(theirs);
    EXPECT_EQ(merged.count(), 2U);
    EXPECT_EQ(merged.phonemes("Tomato"), (Tokens{"t", " ", "ə", " ", "m", " ", "ɑ", " ", "t", " ", "o", "ʊ"}));
    EXPECT_EQ(merged.phonemes("keep"), (Tokens{"k"}));
    EXPECT_EQ(mine.phonemes("tomato")->at(6), "e");  // the original is unchanged
}

TEST(TtsCustomLexicon, LoadsFilesAndNamesOnesThatAreNotUTF8) {
    const testsupport::ScratchFolder scratch("lexicon-load");
    const auto& folder = scratch.path();
    const auto good = folder / "good.txt";
    std::ofstream(good, std::ios::binary) << "\xEF\xBB\xBFkokoro=k o k o r o\n";
    EXPECT_EQ(TtsCustomLexicon::load(good).phonemes("kokoro")->size(), 11U);

    const auto bad = folder / "bad.txt";
    std::ofstream(bad, std::ios::binary) << "a=b\nc=\xFF\n";
    try {
        (void)TtsCustomLexicon::load(bad);
        FAIL() << "a file that is not UTF-8 loaded";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.code(), platform::FileError::Code::invalidUTF8);
        EXPECT_NE(std::string(error.what()).find("bad.txt"), std::string::npos);
    }
    EXPECT_THROW((void)TtsCustomLexicon::load(folder / "missing.txt"), platform::FileError);
}
