#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroInputChecks.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using KokoroSynthesizer::LexiconCache;
using WordMap = LexiconCache::WordMap;

const std::string missingLexicon = "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)";

// A vocabulary of the tokens h, ə, l, o, w, d, n, t and a lexicon file.
class KokoroLexiconTest : public ttstest::KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        hubtest::writeFile(kokoroFolder() / "vocab_index.json",
                           R"({"vocab": {"h": 1, "ə": 2, "l": 3, "o": 4, "w": 5, "d": 6, "n": 7, "t": 8}})");
    }
    void writeLexicon(const std::string& bytes) { hubtest::writeFile(kokoroFolder() / "us_lexicon_cache.json", bytes); }
    std::string loadFailure() {
        try {
            KokoroSynthesizer::loadSimplePhonemeDictionary();
        } catch (const TTSError& error) {
            return error.what();
        }
        return "loaded";
    }
    std::size_t warnings() {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const LogCapture::Line& line) {
            return line.level == AppLogger::Level::warning &&
                   line.message.starts_with("Failed to load lexicon cache: ");
        });
    }
    LogCapture log;
};

TEST_F(KokoroLexiconTest, TokensOutsideTheVocabularyAreDroppedAndTheWordStays) {
    writeLexicon(R"({"lower": {"hello": ["h", "ə", "X", "l", "o"], "zzz": ["X"]},
                     "caseSensitive": {"NASA": ["n", "Y", "t"]}, "extra": 1,
                     "notes": {"lower": [[1, {"x": null}]], "caseSensitive": "ignored"}})");
    KokoroSynthesizer::loadSimplePhonemeDictionary();
    const auto lexicons = KokoroSynthesizer::lexiconCache().lexicons();
    EXPECT_EQ(*lexicons.word, (WordMap{{"hello", {"h", "ə", "l", "o"}}, {"zzz", {}}}));
    EXPECT_EQ(*lexicons.caseSensitive, (WordMap{{"NASA", {"n", "t"}}}));
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Loaded lexicon cache: 2 entries"));
    // 3 entries; 6 tokens; words 5 + 3 + 4 and tokens of one unit each.
    EXPECT_EQ(KokoroSynthesizer::lexiconCache().metrics(), (LexiconCache::Metrics{3, 6, 18}));

    // Loaded with case-sensitive entries: the file is not read again.
    fs::remove(kokoroFolder() / "us_lexicon_cache.json");
    KokoroSynthesizer::loadSimplePhonemeDictionary();
}

TEST_F(KokoroLexiconTest, EmptyLowerMapIsMissingWithoutTheWarning) {
    writeLexicon(R"({"lower": {}, "caseSensitive": {"A": ["o"]}})");
    EXPECT_EQ(loadFailure(), missingLexicon);
    EXPECT_EQ(warnings(), 0U);
}

TEST_F(KokoroLexiconTest, MalformedFilesWarnThenAreMissing) {
    const std::vector<std::string> files = {
        R"({"lower": {"hello": ["h"]}})",                     // no "caseSensitive"
        R"({"lower": {"hello": "h"}, "caseSensitive": {}})",  // a string for a list
        R"({"lower": {"hello": [1]}, "caseSensitive": {}})",  // a number for a token
        "[]",                                                 // not an object
        R"({"lower": ["hello"], "caseSensitive": {}})",
        R"({"lower": {"hello": {"h": 1}}, "caseSensitive": {}})",
        R"({"lower": {"hello": [["h"]]}, "caseSensitive": {}})",
        R"({"lower": null, "caseSensitive": {}})",
        "\"just a string\"",
        R"({"lower": {"hello": ["h"]}, "caseSen)",                       // truncated
        std::string(10000, '[') + std::string(10000, ']'),               // nested deeply
        "{\"lower\": {\"h\xC3\x28\": [\"h\"]}, \"caseSensitive\": {}}",  // invalid UTF-8
    };
    std::size_t expectedWarnings = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file.substr(0, 60));
        writeLexicon(file);
        EXPECT_EQ(loadFailure(), missingLexicon);
        EXPECT_EQ(warnings(), ++expectedWarnings);
    }
    EXPECT_TRUE(KokoroSynthesizer::lexiconCache().lexicons().word->empty());
}

TEST_F(KokoroLexiconTest, AbsentFileIsMissingWithoutTheWarning) {
    EXPECT_EQ(loadFailure(), missingLexicon);
    EXPECT_EQ(warnings(), 0U);
}

TEST_F(KokoroLexiconTest, FileWithoutCaseSensitiveEntriesIsReadAgainOnEveryCall) {
    writeLexicon(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    KokoroSynthesizer::loadSimplePhonemeDictionary();
    writeLexicon(R"({"lower": {"world": ["w"]}, "caseSensitive": {}})");
    KokoroSynthesizer::loadSimplePhonemeDictionary();
    EXPECT_EQ(*KokoroSynthesizer::lexiconCache().lexicons().word, (WordMap{{"world", {"w"}}}));
}

// Coverage: the lexicon knows a handful of words; the model loader fails.
class KokoroCoverageTest : public KokoroLexiconTest {
protected:
    void SetUp() override {
        KokoroLexiconTest::SetUp();
        writeLexicon(R"({"lower": {"hello": ["h"], "world": ["w"], "don't": ["d"], "2": ["t"]},
                         "caseSensitive": {}})");
        KokoroSynthesizer::loadSimplePhonemeDictionary();
    }
    std::function<void()> failingLoader() {
        return [this] {
            ++loaderCalls;
            throw std::runtime_error("G2P model files are missing");
        };
    }
    int loaderCalls = 0;
};

const std::string tenMissingWords = "kilo juliet india hotel golf foxtrot echo delta charlie bravo";

TEST_F(KokoroCoverageTest, KnownWordsNeedNoModelWhateverTheirQuotesAndPunctuation) {
    KokoroSynthesizer::validateTextHasDictionaryCoverage("Hello, WORLD! Don\u2019t (2) ... --", failingLoader());
    EXPECT_EQ(loaderCalls, 0);
}

TEST_F(KokoroCoverageTest, WithoutCIMissingWordsNeedTheModelAndTheErrorShowsTheFiveSmallestOfTheFirstEight) {
    hubtest::ScopedEnvironment ci("CI", std::nullopt);
    try {
        KokoroSynthesizer::validateTextHasDictionaryCoverage("hello " + tenMissingWords, failingLoader());
        ADD_FAILURE() << "passed";
    } catch (const TTSError& error) {
        // The scan stops at 8 (kilo to delta): charlie and bravo, though
        // smaller, are never collected.
        EXPECT_EQ(std::string(error.what()),
                  "Processing failed: G2P models unavailable but required for OOV words (delta, echo, foxtrot, "
                  "golf, hotel): G2P model files are missing");
    }
    EXPECT_EQ(loaderCalls, 1);

    // A model that loads lets the text through.
    KokoroSynthesizer::validateTextHasDictionaryCoverage(tenMissingWords, [] {});
}

TEST_F(KokoroCoverageTest, WithCIMissingWordsOnlyPrintAWarning) {
    hubtest::ScopedEnvironment ci("CI", "true");
    testing::internal::CaptureStdout();
    KokoroSynthesizer::validateTextHasDictionaryCoverage(tenMissingWords + " alpha alpha", failingLoader());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: G2P models unavailable in CI environment. OOV words (delta, echo, foxtrot, golf, hotel) "
              "will be skipped or incorrect.\n");
}

TEST_F(KokoroCoverageTest, RepeatedMissingWordsAppearOnceInTheSample) {
    hubtest::ScopedEnvironment ci("CI", std::nullopt);
    try {
        KokoroSynthesizer::validateTextHasDictionaryCoverage("zulu Zulu zulu! yankee", failingLoader());
        ADD_FAILURE() << "passed";
    } catch (const TTSError& error) {
        EXPECT_TRUE(std::string(error.what()).find("OOV words (yankee, zulu): ") != std::string::npos) << error.what();
    }
}

TEST_F(KokoroCoverageTest, MissingWordsNeedTheEnglishModelFromTheCache) {
    hubtest::ScopedEnvironment ci("CI", std::nullopt);
    KokoroSynthesizer::validateTextHasDictionaryCoverage("hello world");  // all known: the model is not asked for
    try {
        KokoroSynthesizer::validateTextHasDictionaryCoverage("hello zulu");
        ADD_FAILURE() << "passed without the model's files";
    } catch (const TTSError& error) {
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("Processing failed: G2P models unavailable but required for OOV words (zulu): "))
            << error.what();
    }
}

}  // namespace
}  // namespace sonavex
