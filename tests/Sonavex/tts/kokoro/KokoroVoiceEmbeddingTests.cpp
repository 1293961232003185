#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroChunkInference.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "Sonavex/tts/kokoro/KokoroVoiceEmbedding.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
namespace Kokoro = KokoroSynthesizer;

std::string vectorOf(std::size_t count, double value) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(value);
    return text + "]";
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class KokoroVoiceEmbeddingTest : public ttstest::KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        previous_ = fs::current_path();
        fs::create_directories(workFolder());
        fs::current_path(workFolder());
    }
    void TearDown() override { fs::current_path(previous_); }
    fs::path workFolder() const { return scratch.path() / "work"; }
    fs::path voicesFolder() const { return kokoroFolder() / "voices"; }

    // The vector's first value and the voice it came from, or the error text.
    std::string lookup(const std::string& voice, std::int64_t count) {
        try {
            const auto data = Kokoro::fetchVoiceEmbeddingData(voice, count, 256);
            return data.voiceID + " " + std::to_string(data.vector.front());
        } catch (const TTSError& error) {
            return error.what();
        }
    }

private:
    fs::path previous_;
};

// First in the file: the voice caches live as long as the process, and a
// run of the whole binary must not have read "af_heart" yet.
TEST_F(KokoroVoiceEmbeddingTest, BothVoicesMissingNamesBothRequestedFirst) {
    LogCapture log("KokoroSynthesizer");
    const std::string text = lookup("nobody", 10);
    EXPECT_TRUE(text.starts_with("Model Voice embedding unavailable for nobody, af_heart; checked ")) << text;
    EXPECT_TRUE(
        log.contains(AppLogger::Level::warning, "Voice embedding for nobody not found; falling back to af_heart"));

    Kokoro::ChunkEntry entry;
    entry.inputIds = {0, 1, 0};
    EXPECT_THROW((void)Kokoro::prepareVoiceEmbeddingCache("nobody", {entry}, 256), TTSError);
    EXPECT_TRUE(Kokoro::prepareVoiceEmbeddingCache("nobody", {}, 256).empty());
}

TEST_F(KokoroVoiceEmbeddingTest, FileFormsFallbacksAndHostileFiles) {
    writeFile(voicesFolder() / "af_heart.json", vectorOf(256, 7.0));
    std::string nested(10000, '[');
    nested += std::string(10000, ']');
    std::string pack = R"({"10": )" + vectorOf(256, 10) + R"(, "50": )" + vectorOf(256, 50) + R"(, "100": )" +
                       vectorOf(256, 100) + "}";
    const std::string fallback = "af_heart 7.000000";
    struct Case {
        std::string voice;
        std::string content;
        std::int64_t count;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"bare", vectorOf(256, 1.5), 12, "bare 1.500000"},
        {"both", R"({"both": )" + vectorOf(256, 2) + R"(, "embedding": )" + vectorOf(256, 3) + "}", 12,
         "both 3.000000"},
        {"named", R"({"named": )" + vectorOf(256, 4) + "}", 12, "named 4.000000"},
        {"pack", pack, 50, "pack 50.000000"},
        {"pack", pack, 75, "pack 50.000000"},
        {"pack", pack, 100, "pack 100.000000"},
        {"pack", pack, 150, "pack 100.000000"},
        {"withString", R"({"embedding": [1, "2"]})", 12, fallback},
        {"withNested", "[[1, 2], 3]", 12, fallback},
        {"short", vectorOf(255, 1), 12,
         "Model Voice embedding for short has unexpected length (expected 256, got 255) not found"},
        {"truncated", "[1, 2,", 12, fallback},
        {"empty", "", 12, fallback},
        {"badUtf8", "{\"embedding\": [1], \"\xff\xfe\": 2}", 12, fallback},
        {"deep", nested, 12, fallback},
        {"hugeNames", R"({"18446744073709551616": )" + vectorOf(256, 8) + R"(, "3": )" + vectorOf(256, 9) + "}", 5,
         "hugeNames 9.000000"},
        {"million", vectorOf(1000000, 0.5), 12,
         "Model Voice embedding for million has unexpected length (expected 256, got 1000000) not found"},
    };
    for (const Case& c : cases) {
        writeFile(voicesFolder() / (c.voice + ".json"), c.content);
        EXPECT_EQ(lookup(c.voice, c.count), c.expected) << c.voice << " " << c.count;
    }
}

TEST_F(KokoroVoiceEmbeddingTest, TheCurrentFolderWinsAndOnlyTheFirstReadIsLoggedAtInfo) {
    writeFile(voicesFolder() / "mine.json", vectorOf(256, 1));
    writeFile(workFolder() / "mine.json", vectorOf(256, 2));
    writeFile(workFolder() / "voices" / "mine.json", vectorOf(256, 3));
    LogCapture log("KokoroSynthesizer");
    EXPECT_EQ(lookup("mine", 10), "mine 3.000000");
    EXPECT_EQ(lookup("mine", 10), "mine 3.000000");
    EXPECT_EQ(lookup("mine", 11), "mine 3.000000");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0].level, AppLogger::Level::info);
    EXPECT_EQ(lines[0].message, "Loaded voice embedding: mine, dim=256, l2norm=48.000");
    for (int i : {1, 2}) {
        EXPECT_EQ(lines[i].level, AppLogger::Level::debug);
        EXPECT_EQ(lines[i].message, "Reusing cached voice embedding: mine, dim=256, l2norm=48.000");
    }
}

TEST_F(KokoroVoiceEmbeddingTest, LoadedVectorIsSizedByTheBoundModels) {
    ttstest::publishKokoro(hub);
    writeFile(voicesFolder() / "bound.json", vectorOf(256, 0.5));
    EXPECT_THROW((void)Kokoro::loadVoiceEmbedding("bound", 10), TTSError);
    const auto cache = std::make_shared<KokoroModelCache>();
    const platform::MLMultiArray array =
        Kokoro::withModelCache(cache, [] { return Kokoro::loadVoiceEmbedding("bound", 10); });
    EXPECT_EQ(array.shape(), (std::vector<std::int64_t>{1, 256}));
    EXPECT_EQ(array.dataType(), platform::MLMultiArrayDataType::float32);
    EXPECT_EQ(array.value(255), 0.5);
}

TEST_F(KokoroVoiceEmbeddingTest, UnsafeVoiceNamesAreRefusedBeforeAnyPathIsFormed) {
    for (const std::string voice : {"../x", "a/b", "", "af heart", "af_heart?x=1", "%2e%2e", "ａｆ"}) {
        try {
            (void)Kokoro::fetchVoiceEmbeddingData(voice, 10, 256);
            ADD_FAILURE() << voice;
        } catch (const TTSError& error) {
            EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), "Processing failed: Invalid voice name: " + voice);
        }
        EXPECT_THROW((void)Kokoro::loadVoiceEmbedding(voice, 10), TTSError);
    }
    EXPECT_FALSE(fs::exists(cacheRoot()));
    EXPECT_EQ(hub.requestCount(), 0U);
}

}  // namespace
}  // namespace sonavex
