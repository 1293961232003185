#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "Sonavex/tts/pockettts/PocketTtsConstantsLoader.h"
#include "platform/foundation/FileError.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/pockettts/SentencePieceModelBytes.h"
#include "tests/support/ScratchFolder.h"

namespace {

using sonavex::PocketTtsConstantsLoader;
using LoadError = PocketTtsConstantsLoader::LoadError;
namespace fs = std::filesystem;

constexpr std::size_t tableBytes = 4001ULL * 1024 * 4;

// Little-endian floats 0, 1, 2, ... for `byteCount` bytes (a partial last
// value is padded out with zero bytes).
std::string countingFloats(std::size_t byteCount) {
    std::string bytes(byteCount, '\0');
    for (std::size_t index = 0; index * 4 + 4 <= byteCount; ++index) {
        const auto value = static_cast<float>(index);
        std::memcpy(bytes.data() + index * 4, &value, 4);
    }
    return bytes;
}

// A repository folder with a constants_bin that tests fill file by file.
class RepositoryFolder : public ::testing::Test {
public:
    void SetUp() override {
        repo_ = root_.path() / "pocket-tts";
        fs::create_directories(repo_ / "constants_bin");
    }

    void write(const std::string& name, const std::string& contents) {
        std::ofstream(repo_ / "constants_bin" / name, std::ios::binary) << contents;
    }
    void writeValidConstants() {
        write("bos_emb.bin", countingFloats(130));
        write("text_embed_table.bin", countingFloats(tableBytes));
        write("tokenizer.model", sentencepiece_bytes::model({{"\u2581", -1}, {"a", -2}}));
    }
    template <class Call>
    static LoadError loadError(Call call) {
        try {
            call();
        } catch (const LoadError& error) {
            return error;
        }
        ADD_FAILURE() << "no LoadError";
        return LoadError::fileNotFound("");
    }

    testsupport::ScratchFolder root_{"wrenly-pockettts"};
    fs::path repo_;
};

TEST_F(RepositoryFolder, LoadsTheConstantsAndSaysWhereFrom) {
    writeValidConstants();
    LogCapture log("PocketTtsConstantsLoader");
    const auto bundle = PocketTtsConstantsLoader::load(repo_);
    ASSERT_EQ(bundle.bosEmbedding.size(), 32U);  // 130 bytes: two trailing bytes ignored
    EXPECT_EQ(bundle.bosEmbedding[31], 31.0F);
    ASSERT_EQ(bundle.textEmbedTable.size(), 4001U * 1024);
    EXPECT_EQ(bundle.textEmbedTable.back(), static_cast<float>(4001 * 1024 - 1));
    EXPECT_EQ(bundle.tokenizer.encode("a"), (std::vector<int>{0, 1}));
    EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{{"PocketTtsConstantsLoader", AppLogger::Level::info,
                                                           "Loaded PocketTTS constants from pocket-tts"}}));
}

TEST_F(RepositoryFolder, ReportsTheFirstProblemInFileOrder) {
    struct Case {
        const char* name;
        std::function<void(RepositoryFolder&)> damage;
        LoadError::Kind kind;
        std::string errorName;
        long long expected = 0;
        long long actual = 0;
    };
    const std::vector<Case> cases = {
        {"no bos_emb.bin", [](auto& folder) { fs::remove(folder.repo_ / "constants_bin" / "bos_emb.bin"); },
         LoadError::Kind::fileNotFound, "bos_emb"},
        {"bos_emb.bin of 132 bytes", [](auto& folder) { folder.write("bos_emb.bin", countingFloats(132)); },
         LoadError::Kind::invalidSize, "bos_emb", 32, 33},
        {"no table", [](auto& folder) { fs::remove(folder.repo_ / "constants_bin" / "text_embed_table.bin"); },
         LoadError::Kind::fileNotFound, "text_embed_table"},
        // The table is examined before the missing tokenizer is noticed.
        {"short table and no tokenizer",
         [](auto& folder) {
             folder.write("text_embed_table.bin", countingFloats(tableBytes - 4));
             fs::remove(folder.repo_ / "constants_bin" / "tokenizer.model");
         },
         LoadError::Kind::invalidSize, "text_embed_table", 4097024, 4097023},
        {"no tokenizer", [](auto& folder) { fs::remove(folder.repo_ / "constants_bin" / "tokenizer.model"); },
         LoadError::Kind::fileNotFound, "tokenizer.model"},
        {"tokenizer cut short", [](auto& folder) { folder.write("tokenizer.model", std::string("\x0A\x05", 2)); },
         LoadError::Kind::tokenizerLoadFailed, "SentencePieceProto.ParseError.unexpectedEnd"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        writeValidConstants();
        test.damage(*this);
        LogCapture log("PocketTtsConstantsLoader");
        const LoadError error = loadError([&] { (void)PocketTtsConstantsLoader::load(repo_); });
        EXPECT_EQ(error.kind(), test.kind);
        EXPECT_EQ(error.name(), test.errorName);
        EXPECT_EQ(error.expected(), test.expected);
        EXPECT_EQ(error.actual(), test.actual);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(RepositoryFolder, AnUnreadableFileIsThePlatformsError) {
    writeValidConstants();
    fs::remove(repo_ / "constants_bin" / "bos_emb.bin");
    fs::create_directory(repo_ / "constants_bin" / "bos_emb.bin");
    EXPECT_THROW((void)PocketTtsConstantsLoader::load(repo_), platform::FileError);
}

TEST_F(RepositoryFolder, LoadsVoicePromptsOfWholeFramesUpTo250) {
    struct Case {
        std::size_t bytes;
        int frames;  // 0: refused
        long long expected = 0;
        long long actual = 0;
    };
    const std::vector<Case> cases = {
        {4096, 1},       {4099, 1},       {1'024'000, 250},         {4095, 0, 1024, 1023},
        {0, 0, 1024, 0}, {3, 0, 1024, 0}, {1'028'096, 0, 250, 251},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.bytes);
        write("alba_audio_prompt.bin", countingFloats(test.bytes));
        if (test.frames > 0) {
            const auto voice = PocketTtsConstantsLoader::loadVoice("alba", repo_);
            EXPECT_EQ(voice.promptLength, test.frames);
            ASSERT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(test.frames) * 1024);
            EXPECT_EQ(voice.audioPrompt.back(), static_cast<float>(test.frames * 1024 - 1));
        } else {
            const LoadError error = loadError([&] { (void)PocketTtsConstantsLoader::loadVoice("alba", repo_); });
            EXPECT_EQ(error.kind(), LoadError::Kind::invalidSize);
            EXPECT_EQ(error.name(), "alba_audio_prompt");
            EXPECT_EQ(error.expected(), test.expected);
            EXPECT_EQ(error.actual(), test.actual);
        }
    }
}

TEST_F(RepositoryFolder, NamesTheVoiceFileByItsLettersNumbersAndUnderscores) {
    write("alba_audio_prompt.bin", countingFloats(4096));
    write("日本_2_audio_prompt.bin", countingFloats(8192));
    {
        LogCapture log("PocketTtsConstantsLoader");
        EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("a.l-b a", repo_).promptLength, 1);
        EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("../alba", repo_).promptLength, 1);
        EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("日本/_2", repo_).promptLength, 2);
        // U+0D4E and "/" form one character; it is dropped whole, slash and all.
        EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("\u0D4E/alba", repo_).promptLength, 1);
        EXPECT_TRUE(log.contains(AppLogger::Level::info, "Loaded PocketTTS voice 'alba' conditioning data"));
    }

    const LoadError invalid = loadError([&] { (void)PocketTtsConstantsLoader::loadVoice("../.-/", repo_); });
    EXPECT_EQ(invalid.kind(), LoadError::Kind::fileNotFound);
    EXPECT_EQ(invalid.name(), "invalid voice name: ../.-/");

    const LoadError missing = loadError([&] { (void)PocketTtsConstantsLoader::loadVoice("ma-rius", repo_); });
    EXPECT_EQ(missing.kind(), LoadError::Kind::fileNotFound);
    EXPECT_EQ(missing.name(), "marius_audio_prompt");
}

}  // namespace
