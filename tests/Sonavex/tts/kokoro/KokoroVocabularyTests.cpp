#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroVocabulary.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using Map = KokoroVocabulary::Map;

class KokoroVocabularyTest : public ttstest::KokoroHubTest {
protected:
    void writeVocabulary(const std::string& bytes) { hubtest::writeFile(kokoroFolder() / "vocab_index.json", bytes); }
    bool logged(AppLogger::Level level, const std::string& message) {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const LogCapture::Line& line) {
            return line.category == "KokoroVocabulary" && line.level == level && line.message == message;
        });
    }
    LogCapture log;
};

TEST_F(KokoroVocabularyTest, IntegerMapLoadsAsIs) {
    writeVocabulary(R"({"vocab": {"a": 1, "b": 2}, "other": [1]})");
    EXPECT_EQ(KokoroVocabulary::shared().getVocabulary(), (Map{{"a", 1}, {"b", 2}}));
    EXPECT_TRUE(logged(AppLogger::Level::info, "Loaded 2 vocabulary entries from integer map"));
    EXPECT_EQ(hub.requestCount(), 0U);
}

TEST_F(KokoroVocabularyTest, GenericMapTruncatesTowardZeroAndDropsWhatIsNotANumber) {
    writeVocabulary(R"({"vocab": {"a": 1, "b": 2.9, "c": "x", "d": null, "e": -3.7, "f": [1]}})");
    EXPECT_EQ(KokoroVocabulary::shared().getVocabulary(), (Map{{"a", 1}, {"b", 2}, {"e", -3}}));
    EXPECT_TRUE(logged(AppLogger::Level::info, "Loaded 3 vocabulary entries from generic map"));
}

TEST_F(KokoroVocabularyTest, LoadedVocabularySurvivesDeletingItsFile) {
    writeVocabulary(R"({"vocab": {"a": 1}})");
    const Map first = KokoroVocabulary::shared().getVocabulary();
    fs::remove(kokoroFolder() / "vocab_index.json");
    EXPECT_EQ(KokoroVocabulary::shared().getVocabulary(), first);
    EXPECT_EQ(hub.requestCount(), 0U);
}

TEST_F(KokoroVocabularyTest, BadFilesAreClearErrorsAndLeaveNothingLoaded) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    const std::string format = "Processing failed: Unexpected Kokoro vocabulary format";
    const std::string missingVocab = "Processing failed: Missing 'vocab' key in Kokoro vocabulary";
    const std::vector<Case> cases = {
        {"no vocab", R"({"other": {"a": 1}})", missingVocab},
        {"vocab is an array", R"({"vocab": [1, 2]})", missingVocab},
        {"vocab is a number", R"({"vocab": 3})", missingVocab},
        {"array at the top", R"([{"vocab": {"a": 1}}])", format},
        {"not JSON", "vocab: a=1", format},
        {"empty", "", format},
        {"truncated", R"({"vocab": {"a": 1, "b)", format},
        {"nested deeply", std::string(10000, '[') + std::string(10000, ']'), format},
        {"nested deeply inside vocab", R"({"vocab": {"a": )" + std::string(10000, '[') + std::string(10000, ']') + "}}",
         format},
        {"id beyond 32 bits", R"({"vocab": {"a": 1, "b": 1000000000000}})", format},
        {"negative id beyond 32 bits", R"({"vocab": {"a": -3000000000.5}})", format},
        {"invalid UTF-8", "{\"vocab\": {\"\xC3\x28\": 1}}", format},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeVocabulary(testCase.bytes);
        try {
            (void)KokoroVocabulary::shared().getVocabulary();
            ADD_FAILURE() << "loaded";
        } catch (const TTSError& error) {
            EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), testCase.error);
        }
    }
    EXPECT_TRUE(logged(AppLogger::Level::error, "Unexpected vocabulary JSON structure"));
    EXPECT_TRUE(logged(AppLogger::Level::error, "Missing 'vocab' key in vocabulary JSON"));

    // Nothing of the failures stuck: a good file now loads.
    writeVocabulary(R"({"vocab": {"a": 1}})");
    EXPECT_EQ(KokoroVocabulary::shared().getVocabulary(), (Map{{"a", 1}}));
}

TEST_F(KokoroVocabularyTest, FailedFetchIsDownloadFailedAndTheNextCallFetchesAgain) {
    try {
        (void)KokoroVocabulary::shared().getVocabulary();
        ADD_FAILURE() << "loaded";
    } catch (const TTSError& error) {
        EXPECT_EQ(error.kind(), TTSError::Kind::downloadFailed);
        EXPECT_TRUE(std::string(error.what()).starts_with("Download failed: Failed to obtain Kokoro vocabulary: "))
            << error.what();
    }
    EXPECT_TRUE(logged(AppLogger::Level::info, "Vocabulary file not found in cache, downloading..."));

    hub.addFile(ttstest::kokoroRepository, "vocab_index.json", R"({"vocab": {"a": 4}})");
    EXPECT_EQ(KokoroVocabulary::shared().getVocabulary(), (Map{{"a", 4}}));
    EXPECT_TRUE(fs::exists(kokoroFolder() / "vocab_index.json"));
    EXPECT_EQ(fs::status(kokoroFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(logged(AppLogger::Level::info, "Downloading vocab_index.json\u2026"));
}

TEST_F(KokoroVocabularyTest, UnreadableFileIsAReadError) {
    fs::create_directories(kokoroFolder() / "vocab_index.json");
    try {
        (void)KokoroVocabulary::shared().getVocabulary();
        ADD_FAILURE() << "loaded";
    } catch (const TTSError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Processing failed: Failed to read Kokoro vocabulary: "))
            << error.what();
    }
}

}  // namespace
}  // namespace sonavex
