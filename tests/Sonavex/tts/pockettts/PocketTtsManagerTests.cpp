#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "Sonavex/shared/AudioWAV.h"
#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsManager.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/pockettts/PocketTtsHubSupport.h"
#include "tests/support/TestThread.h"

namespace {

namespace fs = std::filesystem;
using sonavex::PocketTTSError;
using sonavex::PocketTtsManager;
using sonavex::PocketTtsVoiceData;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

template <class Action>
PocketTTSError failure(Action&& action) {
    try {
        action();
    } catch (const PocketTTSError& error) {
        return error;
    }
    ADD_FAILURE() << "no PocketTTSError";
    return PocketTTSError::processingFailed("none");
}

class PocketTtsManagerTest : public pocketttstest::PocketTtsHubTest {
protected:
    void SetUp() override {
        PocketTtsHubTest::SetUp();
        installRepository();
    }
    fs::path scratchFile(const std::string& name) const { return scratch.path() / name; }
};

TEST_F(PocketTtsManagerTest, NothingIsSynthesizedBeforeInitialization) {
    PocketTtsManager manager;
    EXPECT_FALSE(manager.isAvailable());
    for (const PocketTTSError& error :
         {failure([&] { (void)manager.synthesize("Hello."); }), failure([&] {
              (void)manager.synthesize("Hello.", PocketTtsVoiceData{std::vector<float>(1024), 1});
          }),
          failure([&] { (void)manager.synthesizeDetailed("Hello.", "marius"); }),
          failure([&] { (void)manager.synthesizeStreaming("Hello."); })}) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound);
        EXPECT_EQ(error.detail(), "PocketTTS model not initialized");
    }
    // The encoder is on disk, but the store has not learned its folder yet.
    EXPECT_FALSE(manager.isVoiceCloningAvailable());

    const fs::path output = scratchFile("out.wav");
    std::ofstream(output, std::ios::binary) << "previous take";
    EXPECT_EQ(failure([&] { manager.synthesizeToFile("Hello.", output); }).detail(), "PocketTTS model not initialized");
    EXPECT_EQ(contents(output), "previous take");
    EXPECT_EQ(hub.requestCount(), 0U);
}

TEST_F(PocketTtsManagerTest, InitializeCleanupAndTheDefaultVoice) {
    PocketTtsManager manager("alba");
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_GT(manager.synthesize("Hello there.").size(), 44U);
    EXPECT_EQ(failure([&] { (void)manager.synthesize("Bad \xff text."); }).detail(), "Input text is not valid UTF-8");

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failure([&] { (void)manager.synthesize("Hello."); }).detail(), "PocketTTS model not initialized");
    // The models stay loaded: initializing again needs nothing from disk.
    const fs::path moved = homeFolder() / "moved";
    fs::rename(repositoryFolder(), moved);
    manager.initialize();
    fs::rename(moved, repositoryFolder());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(hub.requestCount(), 0U);

    // A stream made before the default voice changes keeps its own.
    sonavex::PocketTtsSynthesizer::FrameStream stream = manager.synthesizeStreaming("Hello there.");
    manager.setDefaultVoice("nobody");
    EXPECT_ANY_THROW((void)manager.synthesize("Hello."));
    EXPECT_GT(manager.synthesize("Hello.", std::string("marius")).size(), 44U);
    int frames = 0;
    while (stream.next()) ++frames;
    EXPECT_GT(frames, 0);
}

TEST_F(PocketTtsManagerTest, SynthesesStartedTogetherBothComplete) {
    PocketTtsManager manager;
    manager.initialize();
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    testsupport::TestThread other(
        [&] { first = manager.synthesize("One two three four five six.", std::string("alba")); });
    second = manager.synthesize("Seven eight nine ten eleven.", std::string("marius"));
    other.join();
    EXPECT_GT(first.size(), 44U);
    EXPECT_GT(second.size(), 44U);
}

TEST_F(PocketTtsManagerTest, FilesAreReplacedOnlyBySuccess) {
    PocketTtsManager manager;
    manager.initialize();
    const fs::path output = scratchFile("take.wav");
    std::ofstream(output, std::ios::binary) << "previous take";
    EXPECT_ANY_THROW(manager.synthesizeToFile("Hello.", output, std::string("nobody")));
    EXPECT_EQ(contents(output), "previous take");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);  // home, take.wav

    LogCapture log("PocketTtsManager");
    manager.synthesizeToFile("Hello.", output);
    EXPECT_EQ(contents(output).substr(0, 4), "RIFF");
    const std::vector<std::string> messages = log.messages();
    EXPECT_NE(std::ranges::find(messages, std::string("Saved synthesized audio to: take.wav")), messages.end());
}

TEST_F(PocketTtsManagerTest, CloningNeedsNoInitialization) {
    PocketTtsManager manager;
    const PocketTtsVoiceData voice = manager.cloneVoice(std::vector<float>(48000, 0.25F));
    EXPECT_GT(voice.promptLength, 0);
    EXPECT_TRUE(manager.isVoiceCloningAvailable());
    EXPECT_FALSE(manager.isAvailable());

    const fs::path saved = scratchFile("voice.bin");
    manager.saveClonedVoice(voice, saved);
    EXPECT_EQ(manager.loadClonedVoice(saved).audioPrompt, voice.audioPrompt);

    const fs::path recording = scratchFile("speaker.wav");
    const std::vector<std::uint8_t> wav = sonavex::AudioWAV::data(std::vector<float>(48000, 0.25F), 24000);
    std::ofstream(recording, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    EXPECT_EQ(manager.cloneVoiceToFile(recording, scratchFile("cloned.bin")).promptLength, voice.promptLength);
    EXPECT_TRUE(fs::exists(scratchFile("cloned.bin")));
    EXPECT_ANY_THROW((void)manager.cloneVoiceToFile(recording, scratchFile("no-such-folder") / "cloned.bin"));
}

// Blank text would be spoken as a second of breath; every call refuses it,
// as the Kokoro manager does.
TEST_F(PocketTtsManagerTest, BlankTextIsRefusedByEveryCall) {
    PocketTtsManager manager;
    manager.initialize();
    const PocketTtsVoiceData voice{std::vector<float>(1024), 1};
    const fs::path output = scratchFile("blank.wav");
    for (const std::string text : {"", "   ", "\t\n\u00a0\u2003"}) {
        for (const PocketTTSError& error :
             {failure([&] { (void)manager.synthesize(text); }), failure([&] { (void)manager.synthesize(text, voice); }),
              failure([&] { (void)manager.synthesizeDetailed(text); }),
              failure([&] { (void)manager.synthesizeStreaming(text); }),
              failure([&] { (void)manager.synthesizeStreaming(text, voice); }),
              failure([&] { manager.synthesizeToFile(text, output); })}) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed) << "'" << text << "'";
            EXPECT_EQ(error.detail(), "Input text is empty") << "'" << text << "'";
        }
    }
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
