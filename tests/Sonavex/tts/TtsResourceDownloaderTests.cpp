#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sonavex/tts/LexiconAssetManager.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsModels.h"
#include "Sonavex/tts/TtsResourceDownloader.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using testsupport::HubFault;
using testsupport::LocalHub;
using ttstest::KokoroHubTest;
using ttstest::kokoroRepository;

class TtsResourceDownloaderTest : public KokoroHubTest {
protected:
    LogCapture log;
};

TEST_F(TtsResourceDownloaderTest, PresentFilesCauseNoRequestAndNoLogLine) {
    hubtest::writeFile(kokoroFolder() / "us_lexicon_cache.json", "{\"hello\": \"h\"}");
    hubtest::writeFile(kokoroFolder() / "voices" / "af_heart.json", "[0.5]");

    EXPECT_EQ(TtsResourceDownloader::ensureLexiconFile("us_lexicon_cache.json"),
              kokoroFolder() / "us_lexicon_cache.json");
    TtsResourceDownloader::ensureVoiceEmbedding("af_heart");
    LexiconAssetManager().ensureLexiconCache();

    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TtsResourceDownloaderTest, MissingFilesAreFetchedFromTheKokoroRepository) {
    hub.addFile(kokoroRepository, "us_lexicon_cache.json", "{\"a\": \"b\"}");
    hub.addFile(kokoroRepository, "voices/af_heart.json", "[1, 2, 3]");
    // Characters that mean something in a URL travel inside their segment.
    hub.addFile(kokoroRepository, "voices/x?y#z%.json", "[4]");

    const fs::path lexicon = TtsResourceDownloader::ensureLexiconFile("us_lexicon_cache.json");
    EXPECT_EQ(hubtest::readFile(lexicon), "{\"a\": \"b\"}");
    TtsResourceDownloader::ensureVoiceEmbedding("af_heart");
    EXPECT_EQ(hubtest::readFile(kokoroFolder() / "voices" / "af_heart.json"), "[1, 2, 3]");
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Voice embedding cached: af_heart"));
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Downloaded voice embedding JSON for af_heart"));

    EXPECT_EQ(TtsResourceDownloader::downloadVoiceEmbedding("x?y#z%"), "[4]");
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, LocalHub::filePath(kokoroRepository, "us_lexicon_cache.json"));
    EXPECT_EQ(requests[1].path, LocalHub::filePath(kokoroRepository, "voices/af_heart.json"));
    EXPECT_EQ(requests[2].path, LocalHub::filePath(kokoroRepository, "voices/x?y#z%.json"));
    // Fetched bytes are not stored by downloadVoiceEmbedding.
    EXPECT_FALSE(fs::exists(kokoroFolder() / "voices" / "x?y#z%.json"));
}

TEST_F(TtsResourceDownloaderTest, VoiceMissingOnTheHubIsNotFoundAndWritesNothing) {
    try {
        TtsResourceDownloader::ensureVoiceEmbedding("af_missing");
        ADD_FAILURE() << "no error";
    } catch (const TTSError& error) {
        EXPECT_EQ(error.kind(), TTSError::Kind::modelNotFound);
        EXPECT_EQ(error.detail(),
                  "Voice embedding JSON unavailable for af_missing: Unexpected response (status 404) while "
                  "downloading af_missing voice embedding JSON");
    }
    EXPECT_TRUE(hubtest::filesBelow(kokoroFolder() / "voices").empty());
    EXPECT_EQ(hub.requestCount(), 1u);
}

TEST_F(TtsResourceDownloaderTest, LexiconFailureIsOneWarningAndNoError) {
    hub.addFault(LocalHub::filePath(kokoroRepository, "us_lexicon_cache.json"), HubFault::withStatus(500, "down"));
    LexiconAssetManager manager;
    manager.ensureLexiconCache();

    const auto lines = log.lines();
    std::vector<LogCapture::Line> warnings;
    for (const auto& line : lines)
        if (line.level >= AppLogger::Level::warning) warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].category, "LexiconAssetManager");
    EXPECT_EQ(warnings[0].level, AppLogger::Level::warning);
    EXPECT_EQ(warnings[0].message,
              "Failed to download lexicon cache: Model Failed to download us_lexicon_cache.json: Unexpected response "
              "(status 500) while downloading us_lexicon_cache.json not found");
    EXPECT_FALSE(fs::exists(kokoroFolder() / "us_lexicon_cache.json"));
}

TEST_F(TtsResourceDownloaderTest, NamesThatAreNotPlainFileNamesAreRefusedBeforeAnything) {
    const std::vector<std::string> refused = {"",
                                              ".",
                                              "..",
                                              "../escape",
                                              "voices/af_heart",
                                              "a\\b",
                                              std::string("a\0b", 3),
                                              "tab\there",
                                              "bell\x7f",
                                              "next\xC2\x85line",
                                              "/etc/passwd"};
    for (const std::string& name : refused) {
        const auto expectRefusal = [&](auto&& call, const std::string& text) {
            try {
                call();
                ADD_FAILURE() << "accepted " << name;
            } catch (const TTSError& error) {
                EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
                EXPECT_EQ(error.detail(), text);
            }
        };
        expectRefusal([&] { (void)TtsResourceDownloader::ensureLexiconFile(name); },
                      "Invalid lexicon file name: " + name);
        expectRefusal([&] { TtsResourceDownloader::ensureVoiceEmbedding(name); }, "Invalid voice name: " + name);
        expectRefusal([&] { (void)TtsResourceDownloader::downloadVoiceEmbedding(name); },
                      "Invalid voice name: " + name);
    }
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(homeFolder() / ".cache"));
}

TEST_F(TtsResourceDownloaderTest, CacheRootThatCannotBeCreatedFailsBeforeAnyRequest) {
    // The home folder is a file, so nothing can be created below it.
    fs::remove_all(homeFolder());
    hubtest::writeFile(homeFolder(), "not a folder");
    EXPECT_THROW((void)TtsResourceDownloader::ensureLexiconFile("us_lexicon_cache.json"), fs::filesystem_error);
    EXPECT_THROW(TtsResourceDownloader::ensureVoiceEmbedding("af_heart"), fs::filesystem_error);
    EXPECT_THROW((void)TtsModels::download(), fs::filesystem_error);
    EXPECT_EQ(hub.requestCount(), 0u);
}

}  // namespace
}  // namespace sonavex
