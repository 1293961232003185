#include <gtest/gtest.h>

#include <cmath>

#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsTextPreparation.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/pockettts/SentencePieceModelBytes.h"

namespace {

using namespace sonavex::PocketTtsSynthesizer;
using sonavex::SentencePieceTokenizer;
using Strings = std::vector<std::string>;

// One piece per printable ASCII character and the boundary mark, so that a
// text of n characters counts n + 1 tokens.
SentencePieceTokenizer characterTokenizer() {
    std::vector<std::pair<std::string, float>> pieces = {{"\u2581", -1}};
    for (char character = '!'; character <= '~'; ++character) pieces.emplace_back(std::string(1, character), -1);
    return SentencePieceTokenizer(sentencepiece_bytes::model(pieces));
}

TEST(PocketTtsTextPreparation, SplitsSentencesAtEndsButNotAfterAbbreviationsInitialsOrDecimalPoints) {
    struct Case {
        const char* text;
        Strings sentences;
    };
    const std::vector<Case> cases = {
        {"Dr. Smith arrived. He sat.", {"Dr. Smith arrived.", "He sat."}},
        {"J. R. wrote it.", {"J. R. wrote it."}},
        {"It costs 3.50 now.", {"It costs 3.50 now."}},
        {"It ends in 3. Next one.", {"It ends in 3.", "Next one."}},
        {"Ask PROF. Lee, ETC. then go", {"Ask PROF. Lee, ETC. then go"}},
        {"Really?! Yes", {"Really?", "!", "Yes"}},
        {"Wait... what", {"Wait.", ".", ".", "what"}},
        {"One.\nTwo.  \t", {"One.", "\nTwo."}},
        {"  ", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(splitSentences(test.text), test.sentences);
    }
    EXPECT_EQ(abbreviations().size(), 35U);
}

TEST(PocketTtsTextPreparation, SplitsClausesButNotDigitGroups) {
    EXPECT_EQ(splitAtClauseBoundaries("1,000 apples, 2 pears"), (Strings{"1,000 apples,", "2 pears"}));
    EXPECT_EQ(splitAtClauseBoundaries("a; b:c ,"), (Strings{"a;", "b:", "c ,"}));
    EXPECT_EQ(splitAtClauseBoundaries(",5 and 5,"), (Strings{",", "5 and 5,"}));
}

TEST(PocketTtsTextPreparation, ChunksFitTheLimitAndCutOnlyBetweenWords) {
    const SentencePieceTokenizer tokenizer = characterTokenizer();
    struct Case {
        const char* name;
        const char* text;
        int limit;
        Strings chunks;
    };
    const std::vector<Case> cases = {
        {"empty text", "", 10, {""}},
        {"blanks and newlines", " \n\t\u00A0\u2028", 10, {""}},
        {"a fitting text trimmed", "\n Hello there. Bye. \n", 50, {"Hello there. Bye."}},
        // "One." and "Two three." fit together (16 tokens); the gap becomes one space.
        {"sentences merged with one space",
         "One.   Two three. Four five six.",
         16,
         {"One. Two three.", "Four five six."}},
        {"words without clause marks", "aaa bbb ccc ddd eee", 8, {"aaa bbb", "ccc ddd", "eee"}},
        {"clauses first", "one, two, three four five", 10, {"one, two,", "three", "four five"}},
        // A line break after a sentence end stays with the next sentence.
        {"line break kept", "Ab.\nCd. Ef.", 6, {"Ab.", "\nCd.", "Ef."}},
        {"an over-long word on its own", "hi abcdefghijklmnop yo", 5, {"hi", "abcdefghijklmnop", "yo"}},
        {"a single over-long word", "abcdefghijklmnop", 5, {"abcdefghijklmnop"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(chunkText(test.text, tokenizer, test.limit), test.chunks);
    }
}

TEST(PocketTtsTextPreparation, NormalizesAChunkAndPadsShortOnes) {
    const std::string pad(8, ' ');
    struct Case {
        const char* text;
        NormalizedText expected;
    };
    const std::vector<Case> cases = {
        {"hello world", {pad + "Hello world.", 3}},
        {"one two three four five", {"One two three four five.", 1}},
        {"Wait,  what;:", {pad + "Wait, what.", 3}},
        {"stop!", {pad + "Stop!", 3}},
        {"why?", {pad + "Why?", 3}},
        {"3 apples", {pad + "3 apples.", 3}},
        {"\"quoted\" text", {pad + "\"quoted\" text.", 3}},
        {"", {pad, 3}},
        {" ,;: ", {pad, 3}},
        {"\n hi\tthere\n\nfriend  ", {pad + "Hi there friend.", 3}},
        {"ßtraße über", {pad + "SStraße über.", 3}},
        {"émile est là", {pad + "Émile est là.", 3}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(normalizeText(test.text), test.expected);
    }
}

TEST(PocketTtsTextPreparation, EstimatesOneSecondPerWordPlusTwo) {
    struct Case {
        const char* text;
        int frames;
    };
    const std::vector<Case> cases = {{"", 25},
                                     {"   ", 25},
                                     {"one", 37},
                                     {"one\ttwo", 37},
                                     {"one\ntwo", 37},
                                     {"one  two", 50},
                                     {"a b c d e f g h i j", 150}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(estimateMaxFrames(test.text), test.frames);
    }
}

TEST(PocketTtsTextPreparation, EmbedsRowsAndClampsOutOfRangeIdsWithAWarning) {
    sonavex::PocketTtsConstantsBundle constants{std::vector<float>(32), std::vector<float>(4001 * 1024),
                                                SentencePieceTokenizer("")};
    for (std::size_t index = 0; index < constants.textEmbedTable.size(); ++index)
        constants.textEmbedTable[index] = static_cast<float>(index / 1024) + static_cast<float>(index % 1024) / 2048;

    LogCapture log("PocketTtsSynthesizer");
    const std::vector<int> ids = {4001, -3, 7, 4000};
    const auto rows = embedTokens(ids, constants);
    ASSERT_EQ(rows.size(), 4U);
    const std::vector<int> expectedRows = {4000, 0, 7, 4000};
    for (std::size_t index = 0; index < rows.size(); ++index) {
        ASSERT_EQ(rows[index].size(), 1024U);
        EXPECT_EQ(rows[index].front(), static_cast<float>(expectedRows[index]));
        EXPECT_EQ(rows[index].back(), static_cast<float>(expectedRows[index]) + 1023.0F / 2048);
    }
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogCapture::Line>{
            {"PocketTtsSynthesizer", AppLogger::Level::warning, "Token ID 4001 out of range [0, 4001), clamping"},
            {"PocketTtsSynthesizer", AppLogger::Level::warning, "Token ID -3 out of range [0, 4001), clamping"}}));
    EXPECT_TRUE(embedTokens({}, constants).empty());

    // A table that is not the loader's exact size is refused, not read past.
    constants.textEmbedTable.resize(10 * 1024);
    EXPECT_THROW((void)embedTokens(ids, constants), sonavex::PocketTTSError);
}

TEST(PocketTtsTextPreparation, BuildsTheBackboneStepInputs) {
    std::vector<float> values(40);
    for (std::size_t index = 0; index < values.size(); ++index) values[index] = static_cast<float>(index) - 3;

    const auto bos = createBosEmbedding(values);
    EXPECT_EQ(bos.shape(), (std::vector<std::int64_t>{32}));
    const auto sequence = createSequenceFromLatent(std::span(values).first(32));
    EXPECT_EQ(sequence.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    for (std::int64_t index = 0; index < 32; ++index) {
        EXPECT_EQ(bos[index], values[static_cast<std::size_t>(index)]);
        EXPECT_EQ(sequence[index], values[static_cast<std::size_t>(index)]);
    }
    const auto nan = createNaNSequence();
    EXPECT_EQ(nan.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    for (std::int64_t index = 0; index < 32; ++index) EXPECT_TRUE(std::isnan(nan[index]));

    const std::vector<float> shortVector(31);
    EXPECT_THROW((void)createBosEmbedding(shortVector), sonavex::PocketTTSError);
    EXPECT_THROW((void)createSequenceFromLatent(shortVector), sonavex::PocketTTSError);
}

}  // namespace
