// The decoder-language-model recogniser on the scripted fixture models: the
// prompt, the encoder windows, what the decoder is fed, the token budget,
// greedy generation and the byte-level decoding of the answer.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavex/streaming/Qwen3AsrError.h"
#include "Sonavex/streaming/Qwen3AsrManager.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/streaming/Qwen3AsrTestSupport.h"

using sonavex::Qwen3AsrError;
using sonavex::Qwen3AsrManager;
using sonavex::Qwen3AsrConfig::Language;
using namespace qwen3test;

namespace {

class Qwen3AsrManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = new hubtest::ScratchFolder();
        makeModelFolder(scratch->path());
        manager = new Qwen3AsrManager();
        manager->loadModels(scratch->path(), platform::MLComputeUnits::cpuOnly);
    }
    static void TearDownTestSuite() {
        delete manager;
        delete scratch;
    }

    static std::string transcribe(const Spectrogram& mel, std::optional<std::string> language = std::nullopt,
                                  std::int64_t maxNewTokens = 512) {
        return manager->transcribe(mel, language, maxNewTokens);
    }

    static inline hubtest::ScratchFolder* scratch = nullptr;
    static inline Qwen3AsrManager* manager = nullptr;
};

std::string numbers(const std::vector<std::int64_t>& values) {
    std::ostringstream text;
    for (std::size_t i = 0; i < values.size(); ++i) text << (i ? " " : "") << values[i];
    return text.str();
}

}  // namespace

TEST(Qwen3AsrPrompt, FramesTheAudioPlaceholdersInTheChatTurns) {
    const std::vector<std::int32_t> bare{151644, 8948,   198,    151645, 198,    151644, 872, 198,
                                         151669, 151670, 151645, 198,    151644, 77091,  198};
    EXPECT_EQ(Qwen3AsrManager::buildPromptTokens(0, std::nullopt), bare);

    std::vector<std::int32_t> english{151644, 8948, 198,    3246, 56541,  279, 7461, 311,   6364,
                                      1467,   13,   151645, 198,  151644, 872, 198,  151669};
    english.insert(english.end(), 13, 151676);
    english.insert(english.end(), {151670, 151645, 198, 151644, 77091, 198});
    EXPECT_EQ(Qwen3AsrManager::buildPromptTokens(13, Language::english), english);
    EXPECT_EQ(english.size(), 36u);

    EXPECT_EQ(Qwen3AsrManager::taskTokens(Language::cantonese),
              (std::vector<std::int32_t>{3246, 56541, 279, 7461, 311, 56782, 26730, 1467, 13}));
    EXPECT_EQ(Qwen3AsrManager::taskTokens(Language::macedonian).size(), 9u);
    EXPECT_EQ(Qwen3AsrManager::taskTokens(Language::romanian).size(), 8u);
}

TEST(Qwen3AsrDecoding, KeepsTextAfterTheMarkerAndReadsByteLevelPieces) {
    const std::unordered_map<std::int64_t, std::string> vocabulary{
        {1, "\u0120hello"},
        {2, "\u0120world"},
        {3, "\u00c3\u00a9t\u00c3\u00a9"},  // "été" in byte-level spelling
        {4, "\u0120hi\u00e2\u0124"},       // " hi" and two bytes of "€"
        {5, "there"},
        {151704, "<asr_text>"},
        {6, "\u010a"},  // a line feed
    };
    struct Case {
        std::vector<std::int64_t> tokens;
        std::string text;
    };
    const std::vector<Case> cases{
        {{1, 2}, "hello world"},
        {{2, 151704, 1, 151704, 2}, "hello<asr_text> world"},
        {{151704}, ""},
        {{3}, "\u00e9t\u00e9"},
        {{1, 99, 2}, "hello world"},  // no piece for 99
        {{4, 5}, "hithere"},          // not UTF-8: the pieces' ASCII only
        {{6, 1, 6, 6}, "hello"},
        {{}, ""},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(Qwen3AsrManager::decodeTokens(testCase.tokens, vocabulary), testCase.text)
            << numbers(testCase.tokens);
}

TEST_F(Qwen3AsrManagerTest, EncodesWindowsOfAHundredFramesIntoThePlaceholders) {
    // Answers: prompt length, first audio row, audio rows in order, prefill
    // mask right, rotary rows right, then the mask width of each decode step.
    struct Case {
        std::int64_t frames;
        std::int64_t embeddings;
    };
    for (const Case& testCase : {Case{100, 13}, Case{101, 14}, Case{250, 33}, Case{8, 1}, Case{9, 2}}) {
        const std::int64_t length = 15 + testCase.embeddings;
        EXPECT_EQ(transcribe(probeSpectrogram(testCase.frames, 2)),
                  numbers({length, 9, testCase.embeddings, 1, 1, length + 5, length + 6}))
            << testCase.frames;
    }
}

TEST_F(Qwen3AsrManagerTest, NamesTheLanguageInTheSystemTurn) {
    LogCapture log("Qwen3AsrManager");
    for (const char* english : {"english", "en", "English"})
        EXPECT_EQ(transcribe(probeSpectrogram(100, 0), english), numbers({36, 17, 13, 1, 1})) << english;
    EXPECT_EQ(transcribe(probeSpectrogram(100, 0), "Cantonese"), numbers({37, 18, 13, 1, 1}));
    EXPECT_EQ(manager->transcribe(std::vector<float>(16000, 0.0f), Language::german, 512), "");

    EXPECT_EQ(transcribe(probeSpectrogram(100, 0), "Klingon"), numbers({28, 9, 13, 1, 1}));
    EXPECT_TRUE(log.contains(AppLogger::Level::error, "Unknown language 'Klingon', using automatic detection"));
}

TEST_F(Qwen3AsrManagerTest, TheCacheLeavesRoomForThePromptAndAtLeastOneToken) {
    LogCapture log("Qwen3AsrManager");
    EXPECT_EQ(transcribe(babblingSpectrogram(3816, 42)), "42");
    EXPECT_EQ(log.countStartingWith("Prefill: "), 1u);
    EXPECT_TRUE(log.messages().back().ends_with(" prompt=511 decoded=1")) << log.messages().back();

    try {
        transcribe(babblingSpectrogram(3817, 42));
        FAIL() << "a 512-token prompt was accepted";
    } catch (const Qwen3AsrError& error) {
        EXPECT_EQ(error.kind(), Qwen3AsrError::Kind::generationFailed);
        EXPECT_STREQ(error.what(), "Generation failed: Prompt length 512 exceeds cache capacity 512");
    }
    // A budget of 510 − 13 … the request's own limit wins when smaller.
    EXPECT_EQ(transcribe(babblingSpectrogram(100, 7), std::nullopt, 3), "7 7 7");
}

TEST_F(Qwen3AsrManagerTest, GeneratesGreedilyUntilAnEndToken) {
    struct Case {
        std::vector<std::int64_t> script;
        std::int64_t maxNewTokens;
        std::string text;
        std::size_t prefills;
        std::size_t decodeLines;
    };
    // Every answer ties with token 151935 and stands below scores past the
    // vocabulary, so only the lowest index among the first 151936 gives it.
    const std::vector<Case> cases{
        {{5, 6, 7}, 512, "5 6 7", 1, 1}, {{151643, 5}, 512, "", 1, 0}, {{151645}, 512, "", 1, 0},
        {{5, 6, 7}, 1, "5", 1, 1},       {{5, 6, 7}, 0, "", 0, 0},     {{5, 151704, 8, 9}, 512, "8 9", 1, 1},
    };
    for (const auto& testCase : cases) {
        LogCapture log("Qwen3AsrManager");
        EXPECT_EQ(transcribe(scriptedSpectrogram(120, testCase.script), std::nullopt, testCase.maxNewTokens),
                  testCase.text)
            << numbers(testCase.script) << " / " << testCase.maxNewTokens;
        EXPECT_EQ(log.countStartingWith("Prefill: "), testCase.prefills) << numbers(testCase.script);
        EXPECT_EQ(log.countStartingWith("Decode: "), testCase.decodeLines) << numbers(testCase.script);
    }
}

TEST_F(Qwen3AsrManagerTest, EachTranscriptionStartsAFreshDecoderState) {
    EXPECT_EQ(transcribe(scriptedSpectrogram(100, {11, 12})), "11 12");
    EXPECT_EQ(transcribe(scriptedSpectrogram(100, {11, 12})), "11 12");
}

TEST_F(Qwen3AsrManagerTest, RefusesInputItCannotTranscribe) {
    struct Case {
        std::string name;
        std::function<void()> action;
        std::string failure;
    };
    Qwen3AsrManager unloaded;
    const std::vector<Case> cases{
        {"no models", [&] { unloaded.transcribe(silentSpectrogram(100), std::nullopt, 512); },
         "Generation failed: Models not loaded"},
        {"short audio", [] { manager->transcribe(std::vector<float>(159, 0.1f), std::optional<std::string>(), 512); },
         "Generation failed: Audio too short to extract mel spectrogram"},
        {"short audio, no models",
         [&] { unloaded.transcribe(std::vector<float>(100, 0.1f), std::optional<std::string>(), 512); },
         "Generation failed: Audio too short to extract mel spectrogram"},
        {"127 bins", [] { transcribe(Spectrogram(127, std::vector<float>(100))); },
         "Generation failed: Mel spectrogram has 127 rows, expected 128"},
        {"no bins", [] { transcribe({}); }, "Generation failed: Mel spectrogram has 0 rows, expected 128"},
    };
    for (const auto& testCase : cases) {
        try {
            testCase.action();
            ADD_FAILURE() << testCase.name << ": no failure";
        } catch (const Qwen3AsrError& error) {
            EXPECT_STREQ(error.what(), testCase.failure.c_str()) << testCase.name;
        }
    }
    EXPECT_EQ(transcribe(scriptedSpectrogram(100, {3})), "3");
}

TEST_F(Qwen3AsrManagerTest, AFailedLoadKeepsTheModelsInPlace) {
    Qwen3AsrManager fresh;
    fresh.loadModels(scratch->path(), platform::MLComputeUnits::all);
    EXPECT_THROW(fresh.loadModels(scratch->path() / "missing", platform::MLComputeUnits::all), Qwen3AsrError);
    EXPECT_TRUE(fresh.modelsLoaded());
    EXPECT_EQ(fresh.transcribe(scriptedSpectrogram(100, {4}), std::nullopt, 512), "4");
}
