// The Kokoro chunker: atoms, lookup forms and the sources of a word's tokens;
// packing one segment into chunks and the text steps around it; the entry's
// capacity, sentence merging, clause refinement and forced pronunciations;
// and hostile text. The grapheme-to-phoneme models answer nothing here: "CI"
// is set and the cache root holds no model files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Sonavex/tts/G2PModel.h"
#include "Sonavex/tts/kokoro/KokoroChunker.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/G2PTestSupport.h"

using namespace sonavex;
namespace kc = sonavex::KokoroChunker;
using Tokens = std::vector<std::string>;

namespace {

// Model lookups land in an empty cache root, and "CI" makes a missing model answer nothing.
class KokoroChunkerTest : public testing::Test {
protected:
    testsupport::ScratchFolder emptyHome_{"kokoro-chunker-home"};
    g2ptest::EnvironmentVariable home_{"HOME", emptyHome_.path().string()};
    g2ptest::EnvironmentVariable ci_{"CI", std::string("true")};
};

Tokens repeated(std::size_t count) {
    return Tokens(count, "a");
}

// Words named by their token count, each token "a".
kc::Lexicon countingLexicon() {
    return {{"one", repeated(1)},    {"two", repeated(2)},    {"three", repeated(3)}, {"four", repeated(4)},
            {"five", repeated(5)},   {"nine", repeated(9)},   {"ten", repeated(10)},  {"fifteen", repeated(15)},
            {"huge", repeated(250)}, {"two'one", repeated(5)}};
}

const kc::TokenSet countingAllowed = {"a", "b", "c", "d", " ", ",", "(", ")"};

std::vector<std::string> phonemeCounts(const std::vector<TextChunk>& chunks) {
    std::vector<std::string> counts;
    for (const auto& chunk : chunks) counts.push_back(chunk.text + "=" + std::to_string(chunk.phonemes.size()));
    return counts;
}

std::vector<TextChunk> chunkText(const std::string& text, std::int64_t targetTokens,
                                 const std::vector<TtsPhoneticOverride>& overrides = {},
                                 const kc::Lexicon& lexicon = countingLexicon()) {
    auto chunks =
        kc::chunk(text, lexicon, {}, std::nullopt, targetTokens, false, countingAllowed, overrides, std::nullopt);
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.pauseAfterMs, 0);
        EXPECT_EQ(chunk.totalFrames, 0.0f);
        EXPECT_FALSE(chunk.phonemes.empty());
        EXPECT_NE(chunk.phonemes.back(), " ");
    }
    return chunks;
}

TtsPhoneticOverride forced(std::int64_t wordIndex, std::string token, std::string word) {
    TtsPhoneticOverride override;
    override.wordIndex = wordIndex;
    override.tokens = {token};
    override.scalarTokens = {token};
    override.raw = token;
    override.word = std::move(word);
    return override;
}

}  // namespace

TEST(KokoroChunkerAtoms, CutsWordsAndMarks) {
    using K = AtomKind;
    struct Case {
        std::string text;
        std::vector<AtomToken> atoms;
    };
    const std::vector<Case> cases = {
        {"Hello, world!", {{"Hello", K::word}, {",", K::punctuation}, {"world", K::word}, {"!", K::punctuation}}},
        {"rock \u2019n\u2019 roll", {{"rock", K::word}, {"'n'", K::word}, {"roll", K::word}}},
        {"e-mail", {{"e", K::word}, {"-", K::punctuation}, {"mail", K::word}}},
        {"#1", {{"#1", K::word}}},
        {"?!", {{"?", K::punctuation}, {"!", K::punctuation}}},
        {"a\r\nb\u2028c", {{"a", K::word}, {"b", K::word}, {"c", K::word}}},
        {" \t\n", {}},
        {"x\xff"
         "y",
         {{"x", K::word}, {"\uFFFD", K::punctuation}, {"y", K::word}}},  // an invalid byte reads as U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(kc::tokenizeAtoms(c.text), c.atoms) << c.text;
}

TEST(KokoroChunkerAtoms, LookupFormKeepsLettersDigitsAndApostrophes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Don't!", "don't"}, {"\u00A35", "5"}, {"\u2014", ""}, {"Caf\u00E9", "caf\u00E9"}, {"\u00A9", ""}};
    for (const auto& [word, form] : cases) EXPECT_EQ(kc::normalize(word), form) << word;
}

TEST_F(KokoroChunkerTest, ResolvesWordsThroughEachSourceInOrder) {
    const kc::Lexicon lexicon = {
        {"us", {"ʌ", "s"}},
        {"cat", {"k", "æ", "t"}},
        {"bus", {"b", "ʌ", "s"}},
        {"city", {"s", "ɪ", "t", "i"}},
        {"wait", {"w", "A", "t"}},
        {"run", {"ɹ", "ʌ", "n"}},
        {"agre", {"ɡ"}},
        {"se", {"s", "i"}},
        {"forty", {"f", "O", "ɹ", "t", "i"}},
        {"two", {"t", "u"}},
        {"bad", {"Q"}},
        {"bads", {"b"}},
    };
    const kc::Lexicon caseSensitive = {{"US", {"j", "u", "ɛ", "s"}}};
    const kc::TokenSet allowed = {"ʌ", "s", "k", "æ", "t", "b", "ɪ", "i", "w", "A", "ɹ", "n",
                                  "ɡ", "f", "O", "u", "j", "ɛ", "ᵻ", "z", "d", "ɾ", "ŋ", " "};
    struct Case {
        std::string word;
        std::optional<Tokens> tokens;
    };
    const std::vector<Case> cases = {
        {"US", Tokens{"j", "u", "ɛ", "s"}},
        {"us", Tokens{"ʌ", "s"}},
        {"bad", std::nullopt},  // an unusable entry ends the search
        {"cats", Tokens{"k", "æ", "t", "s"}},
        {"buses", Tokens{"b", "ʌ", "s", "ᵻ", "z"}},
        {"cities", Tokens{"s", "ɪ", "t", "i", "z"}},
        {"waited", Tokens{"w", "A", "ɾ", "ᵻ", "d"}},
        {"agreed", std::nullopt},
        {"running", Tokens{"ɹ", "ʌ", "n", "ɪ", "ŋ"}},
        {"sing", std::nullopt},
        {"42", Tokens{"f", "O", "ɹ", "t", "i", " ", "t", "u"}},
        {"x", Tokens{"ɛ", "k", "s"}},
        {"12345678901234567890", std::nullopt},
        {"\u0664\u0662", std::nullopt},
    };
    for (const auto& c : cases) {
        std::set<std::string> missing;
        const std::string form = kc::normalize(c.word);
        EXPECT_EQ(kc::resolvePhonemes(c.word, form, lexicon, caseSensitive, allowed, missing, std::nullopt), c.tokens)
            << c.word;
        EXPECT_EQ(missing.contains(form), !c.tokens.has_value()) << c.word;
    }
    std::set<std::string> missing;
    EXPECT_EQ(kc::resolvePhonemes("cat", "cat", lexicon, caseSensitive, {}, missing, std::nullopt), std::nullopt);
    EXPECT_EQ(missing, std::set<std::string>{"cat"});
}

TEST(KokoroChunkerSuffixes, FollowTheLastSound) {
    struct Case {
        Tokens (*rule)(Tokens);
        Tokens stem;
        Tokens result;
    };
    const std::vector<Case> cases = {
        {kc::appendSSuffix, {"k", "æ", "t"}, {"k", "æ", "t", "s"}},
        {kc::appendSSuffix, {"b", "ʌ", "s"}, {"b", "ʌ", "s", "ᵻ", "z"}},
        {kc::appendSSuffix, {"d", "ɔ", "ɡ"}, {"d", "ɔ", "ɡ", "z"}},
        {kc::appendEdSuffix, {"w", "ɔ", "k"}, {"w", "ɔ", "k", "t"}},
        {kc::appendEdSuffix, {"n", "i", "d"}, {"n", "i", "d", "ᵻ", "d"}},
        {kc::appendEdSuffix, {"p", "l", "e"}, {"p", "l", "e", "d"}},
        {kc::appendEdSuffix, {"s", "t"}, {"s", "t", "ᵻ", "d"}},
        {kc::appendIngSuffix, {"s", "ɪ", "t"}, {"s", "ɪ", "ɾ", "ɪ", "ŋ"}},
        {kc::appendIngSuffix, {"s", "t"}, {"s", "t", "ɪ", "ŋ"}},
        {kc::appendIngSuffix, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rule(c.stem), c.result);
}

TEST_F(KokoroChunkerTest, BuildsChunksWithinTheCapacity) {
    struct Case {
        std::string segment;
        kc::TokenSet allowed;
        std::vector<std::vector<std::string>> phonemes;
        std::vector<std::string> texts;
    };
    const kc::TokenSet withComma = {"a", " ", ","};
    const Tokens four = repeated(4);
    const std::vector<Case> cases = {
        {"four four three",
         {"a", " "},
         {{"a", "a", "a", "a", " ", "a", "a", "a", "a"}, {"a", "a", "a"}},
         {"four four", "three"}},
        {"nine,", withComma, {{"a", "a", "a", "a", "a", "a", "a", "a", "a", ","}}, {"nine,"}},
        {"nine,,", withComma, {{"a", "a", "a", "a", "a", "a", "a", "a", "a", ","}, {","}}, {"nine,", ","}},
        {"fifteen", {"a"}, {repeated(15)}, {"fifteen"}},
        {"two, two", withComma, {{"a", "a", ",", "a", "a"}}, {"two, two"}},
        {"(two)", {"a", "(", ")"}, {{"(", "a", "a", ")"}}, {"( two)"}},
        {"(two)", {"a"}, {{"a", "a"}}, {"two"}},
        {"two zzz two", {"a", " "}, {{"a", "a", " ", "a", "a"}}, {"two two"}},
    };
    for (const auto& c : cases) {
        std::int64_t wordIndex = 0;
        std::size_t overrideIndex = 0;
        const auto chunks = kc::buildChunks(c.segment, countingLexicon(), {}, std::nullopt, c.allowed, 10, wordIndex,
                                            {}, overrideIndex, std::nullopt);
        std::vector<std::vector<std::string>> phonemes;
        std::vector<std::string> texts;
        for (const auto& chunk : chunks) {
            phonemes.push_back(chunk.phonemes);
            texts.push_back(chunk.text);
        }
        EXPECT_EQ(phonemes, c.phonemes) << c.segment;
        EXPECT_EQ(texts, c.texts) << c.segment;
    }
}

TEST_F(KokoroChunkerTest, ReportsMissingWordsAndSkipsStaleOverrides) {
    LogCapture log("KokoroChunker");
    std::int64_t wordIndex = 5;
    std::size_t overrideIndex = 0;
    const std::vector<TtsPhoneticOverride> overrides = {forced(0, "b", "first"), forced(3, "b", "fourth")};
    const auto chunks = kc::buildChunks("two zzz \u00A9 yyy two", countingLexicon(), {}, std::nullopt, countingAllowed,
                                        10, wordIndex, overrides, overrideIndex, std::nullopt);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].words, (std::vector<std::string>{"two", "two"}));
    EXPECT_EQ(wordIndex, 10);  // the unresolved words and the empty lookup form count too
    EXPECT_EQ(overrideIndex, 2u);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Skipping stale phonetic override for word: first (index 0)",
                                  "Skipping stale phonetic override for word: fourth (index 3)",
                                  "Missing phoneme entries for: yyy, zzz",
                              }));
}

TEST_F(KokoroChunkerTest, UsesCustomEntriesAndWarnsOnceAboutUnusableOnes) {
    LogCapture log("KokoroChunker");
    const TtsCustomLexicon custom({{"two", {"Q", "R"}}, {"three", {"b"}}, {"four", {}}});
    std::int64_t wordIndex = 0;
    std::size_t overrideIndex = 0;
    const auto chunks = kc::buildChunks("two three two four", countingLexicon(), {}, custom, countingAllowed, 50,
                                        wordIndex, {}, overrideIndex, std::nullopt);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].phonemes, (Tokens{"a", "a", " ", "b", " ", "a", "a", " ", "a", "a", "a", "a"}));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "Custom lexicon entry for 'two' has no tokens in Kokoro vocabulary (first invalid: Q R). Ensure "
                  "your custom phonemes match the Kokoro vocabulary.",
                  "Custom lexicon entry for 'four' produced no usable phoneme tokens.",
              }));
}

TEST_F(KokoroChunkerTest, CountsTokensOfASegment) {
    const kc::Lexicon lexicon = {{"hello", {"h", "o"}}, {"world", {"w", "d"}}};
    const kc::TokenSet allowed = {"h", "o", "w", "d", ","};
    EXPECT_EQ(kc::tokenCountForSegment("Hello, world", lexicon, {}, std::nullopt, allowed, 10, std::nullopt), 5);
    EXPECT_EQ(kc::tokenCountForSegment("Hello world", lexicon, {}, std::nullopt, allowed, 10, std::nullopt), 5);
    EXPECT_GT(kc::tokenCountForSegment("Hello world hello", lexicon, {}, std::nullopt, allowed, 4, std::nullopt), 4);
}

TEST(KokoroChunkerText, JoinsSplitsAndCollapses) {
    EXPECT_EQ(kc::appendSegment("Hello", " , world "), "Hello, world");
    EXPECT_EQ(kc::appendSegment("Hello", "world"), "Hello world");
    EXPECT_EQ(kc::appendSegment("", " x "), "x");
    EXPECT_EQ(kc::appendSegment("Hello ", " \n"), "Hello ");
    EXPECT_EQ(kc::splitByPunctuation("First, second; third"), (std::vector<std::string>{"First,", "second;", "third"}));
    EXPECT_EQ(kc::splitByPunctuation("One. Two! Three?"), (std::vector<std::string>{"One. Two! Three?"}));
    EXPECT_EQ(kc::splitByPunctuation(""), (std::vector<std::string>{}));
    EXPECT_EQ(kc::collapseNewlines("a\n\nb"), "a b");
    EXPECT_EQ(kc::collapseNewlines("a \n b"), "a   b");
    EXPECT_EQ(kc::collapseNewlines("a\r\nb\u2029c"), "a b c");
    EXPECT_EQ(kc::collapseNewlines("no breaks"), "no breaks");
    EXPECT_EQ(kc::splitIntoSentences("   ").first, (std::vector<std::string>{"   "}));
    const auto [sentences, language] = kc::splitIntoSentences("The cat sat down. Then it slept soundly! Why not?");
    EXPECT_EQ(sentences, (std::vector<std::string>{"The cat sat down.", "Then it slept soundly!", "Why not?"}));
    EXPECT_FALSE(language.empty());
}

TEST(KokoroChunkerEntry, CapacityLeavesRoomForTheModelsOwnTokens) {
    const std::vector<std::tuple<std::int64_t, bool, std::int64_t>> cases = {
        {14, false, 1}, {15, false, 1},   {16, true, 1},    {50, false, 36},
        {50, true, 35}, {100, false, 86}, {300, false, 286}};
    for (const auto& [target, languageToken, capacity] : cases)
        EXPECT_EQ(kc::capacityFor(target, languageToken), capacity) << target;
}

TEST_F(KokoroChunkerTest, BlankTextGivesNoChunksAndNoLog) {
    LogCapture log;
    for (const std::string text : {"", "  \n\r\n\t  "}) EXPECT_TRUE(chunkText(text, 100).empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(KokoroChunkerTest, MergesShortSentencesUpToTheThreshold) {
    struct Case {
        std::vector<std::string> sentences;
        std::int64_t capacity;
        std::vector<std::string> segments;
    };
    const std::vector<Case> cases = {
        {{"two two.", "two."}, 10, {"two two. two."}},
        {{"four.", "four.", "four."}, 10, {"four. four.", "four."}},
        {{"ten.", "zzz."}, 10, {"ten. zzz."}},  // at the threshold, still tried with its neighbour
        {{"one.", "huge.", "two."}, 286, {"one.", "huge.", "two."}},
        {{"one.", "two."}, 286, {"one. two."}},
        // Joined directly, the apostrophe makes one word of the two: 5 tokens.
        {{"two", "'one"}, 4, {"two", "'one"}},
        {{"two", "'one"}, 5, {"two'one"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kc::mergeShortSentences(c.sentences, countingLexicon(), {}, std::nullopt, countingAllowed, c.capacity,
                                          std::nullopt),
                  c.segments);

    LogCapture log("KokoroChunker");
    // Sentence marks are no model tokens here, so they leave the chunk text.
    const auto chunks = chunkText("Two two. Two.", 24);
    EXPECT_EQ(phonemeCounts(chunks), (std::vector<std::string>{"Two two Two=8"}));
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "Merged short sentences into 1 segments (threshold=10 tokens)"));
}

TEST_F(KokoroChunkerTest, RefinesLongSegmentsAtTheirClauses) {
    struct Case {
        std::string text;
        std::vector<std::string> chunks;
        std::optional<std::string> warning;
    };
    const std::vector<Case> cases = {
        {"three, three, three, three.", {"three, three,=8", "three, three=7"}, std::nullopt},
        {"Ten. One, fifteen.",
         {"Ten=10", "One,=2", "fifteen=15"},
         "segmentsByPeriodsSplit[1]: no punctuation-based split within capacity; deferring to chunk builder"},
        {"Fifteen, one.", {"Fifteen=15", ",=1", "one=1"}, std::nullopt},
        {"five five five", {"five=5", "five=5", "five=5"}, std::nullopt},
        {"five, four, five.", {"five,=6", "four, five=10"}, std::nullopt},
    };
    for (const auto& c : cases) {
        LogCapture log("KokoroChunker");
        EXPECT_EQ(phonemeCounts(chunkText(c.text, 24)), c.chunks) << c.text;
        EXPECT_EQ(log.countStartingWith("segmentsByPeriodsSplit["), c.warning ? 1u : 0u) << c.text;
        if (c.warning) {
            EXPECT_TRUE(log.contains(AppLogger::Level::warning, *c.warning));
        }
    }
}

TEST_F(KokoroChunkerTest, AppliesOverridesInWordOrderAcrossSegments) {
    LogCapture log("KokoroChunker");
    // Ten words in two sentences that do not fit one chunk together.
    const auto chunks = chunkText("Five one one one one. One one one one one.", 24,
                                  {forced(7, "b", "seventh"), forced(2, "c", "third"), forced(7, "d", "again")});
    std::vector<std::string> phonemes;
    for (const auto& chunk : chunks) phonemes.insert(phonemes.end(), chunk.phonemes.begin(), chunk.phonemes.end());
    phonemes.erase(std::remove(phonemes.begin(), phonemes.end(), " "), phonemes.end());
    Tokens expected = repeated(5 + 9);
    expected[5 + 1] = "c";  // word 2
    expected[5 + 6] = "b";  // word 7, the first override given for it
    EXPECT_EQ(phonemes, expected);
    EXPECT_GE(chunks.size(), 2u);  // the positions carried across segments
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Skipping stale phonetic override for word: again (index 7)"}));
}

TEST_F(KokoroChunkerTest, WarnsAboutOverridesNeverReached) {
    LogCapture log("KokoroChunker");
    std::vector<TtsPhoneticOverride> overrides;
    for (int i = 10; i < 17; ++i) overrides.push_back(forced(i, "b", "w" + std::to_string(i)));
    EXPECT_EQ(chunkText("one two", 100, overrides).size(), 1u);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Unused phonetic overrides for words: w10, w11, w12, w13, w14"}));
}

TEST_F(KokoroChunkerTest, SurvivesHostileText) {
    const std::string longWord(10000, 'q');
    const std::vector<std::string> texts = {
        "one\r\ntwo\rthree\u2028four\u0085five\v",
        "cafe\u0301 e\u0301\u0301\u0301 one",
        "one \U0001F468\u200D\U0001F469\u200D\U0001F467 two \U0001F44D\U0001F3FD",
        "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 one",
        "12345678901234567890 \u0664\u0662 one",
        longWord,
        "one \xff\xfe two \xe2\x82 three \xc3",
        ",,,,;;;::: ((( )))",
    };
    for (const auto& text : texts) {
        const auto chunks = chunkText(text, 24);
        for (const auto& chunk : chunks)
            for (const auto& token : chunk.phonemes) EXPECT_TRUE(countingAllowed.contains(token)) << text;
    }
    EXPECT_TRUE(chunkText(longWord, 24).empty());
    auto lexicon = countingLexicon();
    lexicon[longWord] = repeated(15);
    EXPECT_EQ(phonemeCounts(chunkText(longWord + " one", 24, {}, lexicon)),
              (std::vector<std::string>{longWord + "=15", "one=1"}));
}

namespace {

// Gives `home` a Kokoro asset folder holding the copy-task fixture models and
// a vocabulary that spells each letter as its capital.
std::string withCopyModels(const std::filesystem::path& home) {
    const auto assets = home / ".cache" / "sonavex" / "Models" / "kokoro";
    std::filesystem::create_directories(assets);
    for (const char* model : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"})
        std::filesystem::create_directory_symlink(wrenly_test::fixtureModelFolder("g2p") / "copy" / model,
                                                  assets / model);
    nlohmann::json vocabulary{{"grapheme_to_id", nlohmann::json::object()},
                              {"id_to_phoneme", nlohmann::json::object()}};
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        vocabulary["grapheme_to_id"][std::string(1, letter)] = letter - 'a' + 10;
        vocabulary["id_to_phoneme"][std::to_string(letter - 'a' + 10)] = std::string(1, static_cast<char>(letter - 32));
    }
    g2ptest::writeVocabulary(assets, vocabulary);
    return home.string();
}

}  // namespace

TEST(KokoroChunkerModel, AsksTheModelForUnknownWordsAndNumberWords) {
    const testsupport::ScratchFolder home("kokoro-chunker-model-home");
    g2ptest::EnvironmentVariable homeVariable("HOME", withCopyModels(home.path()));
    g2ptest::EnvironmentVariable ci("CI", std::nullopt);
    const kc::Lexicon lexicon = {{"two", {"t", "u"}}};
    const kc::TokenSet allowed = {"t", "u", " ", "Z", "Q", "F", "O", "R", "T", "Y"};
    std::set<std::string> missing;
    EXPECT_EQ(kc::resolvePhonemes("Zq", "zq", lexicon, {}, allowed, missing, std::nullopt), (Tokens{"Z", "Q"}));
    // "forty" comes from the model with "W" dropped, "two" from the lexicon.
    EXPECT_EQ(kc::resolvePhonemes("42", "42", lexicon, {}, allowed, missing, std::nullopt),
              (Tokens{"F", "O", "R", "T", "Y", " ", "t", "u"}));
    EXPECT_TRUE(missing.empty());
}

TEST(KokoroChunkerModel, ModelFailureEndsTheChunkingWithItsError) {
    const testsupport::ScratchFolder home("kokoro-chunker-no-models");
    g2ptest::EnvironmentVariable homeVariable("HOME", home.path().string());
    g2ptest::EnvironmentVariable ci("CI", std::nullopt);
    EXPECT_THROW((void)chunkText("one unknownword two", 100), G2PModelError);
}
