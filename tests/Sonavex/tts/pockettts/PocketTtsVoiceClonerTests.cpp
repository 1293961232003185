#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Sonavex/tts/pockettts/PocketTTSError.h"
#include "Sonavex/tts/pockettts/PocketTtsVoiceCloner.h"
#include "tests/Sonavex/shared/TestAudio.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/tts/pockettts/PocketTtsHubSupport.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using pocketttstest::encoderVariant;
using pocketttstest::fixtureRepository;

platform::MLModel loadEncoder(const fs::path& folder) {
    static std::map<std::string, platform::MLModel> loaded;
    const auto found = loaded.find(folder.string());
    if (found != loaded.end()) return found->second;
    return loaded.emplace(folder.string(), platform::MLModel::load(folder)).first->second;
}

platform::MLModel repositoryEncoder() {
    return loadEncoder(fixtureRepository() / "mimi_encoder.mlmodelc");
}

// What the fixture encoder gives for frame t, value d of audio whose mean is `level`.
float expectedConditioning(int frame, int value, float level) {
    return static_cast<float>((frame + value) % 32) * 0.25f + level;
}

std::string failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.what();
    }
    return "no error";
}

TEST(PocketTtsVoiceCloner, RecordingLengthsAreCheckedInclusivelyAndPaddedToWholeFrames) {
    const platform::MLModel encoder = repositoryEncoder();
    EXPECT_EQ(failureOf([&] { (void)PocketTtsVoiceCloner::cloneVoice(std::vector<float>(23999), encoder); }),
              "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    EXPECT_EQ(failureOf([&] { (void)PocketTtsVoiceCloner::cloneVoice(std::vector<float>(720001), encoder); }),
              "Processing failed: Audio too long for voice cloning: 30.0s (maximum 30.0s allowed)");

    // 24,000 samples become 24,960 (13 frames of 1920); the padding is silence.
    const PocketTtsVoiceData shortest = PocketTtsVoiceCloner::cloneVoice(std::vector<float>(24000, 0.5f), encoder);
    EXPECT_EQ(shortest.promptLength, 13);
    ASSERT_EQ(shortest.audioPrompt.size(), 13u * 1024u);
    const float level = 0.5f * 24000.0f / 24960.0f;
    const float rounded = std::round(level * 64.0f) / 64.0f;
    EXPECT_FLOAT_EQ(shortest.audioPrompt[5 * 1024 + 7], expectedConditioning(5, 7, rounded));

    // 30 s encode to 375 frames; the prompt keeps the first 250.
    const PocketTtsVoiceData longest = PocketTtsVoiceCloner::cloneVoice(std::vector<float>(720000), encoder);
    EXPECT_EQ(longest.promptLength, 250);
    ASSERT_EQ(longest.audioPrompt.size(), 250u * 1024u);
    EXPECT_FLOAT_EQ(longest.audioPrompt.back(), expectedConditioning(249, 1023, 0.0f));
}

TEST(PocketTtsVoiceCloner, EncoderOutputsAreReadFrameAfterFrameWhateverTheirType) {
    const std::vector<float> samples(48000, 0.25f);
    const PocketTtsVoiceData single = PocketTtsVoiceCloner::cloneVoice(samples, repositoryEncoder());
    const PocketTtsVoiceData half = PocketTtsVoiceCloner::cloneVoice(samples, loadEncoder(encoderVariant("float16")));
    EXPECT_EQ(single.promptLength, 25);
    EXPECT_EQ(half, single);

    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(samples, loadEncoder(encoderVariant("frames40"))).promptLength, 40);
    const PocketTtsVoiceData capped =
        PocketTtsVoiceCloner::cloneVoice(samples, loadEncoder(encoderVariant("frames375")));
    EXPECT_EQ(capped.promptLength, 250);
    EXPECT_FLOAT_EQ(capped.audioPrompt[249 * 1024 + 3], expectedConditioning(249, 3, 0.25f));
}

TEST(PocketTtsVoiceCloner, OutputsThatSynthesisCannotReadAreRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rank2", "[40, 1024]"}, {"width512", "[1, 40, 512]"}, {"empty", "[1, 0, 1024]"}};
    for (const auto& [variant, shape] : cases) {
        const platform::MLModel encoder = loadEncoder(encoderVariant(variant));
        EXPECT_EQ(
            failureOf([&] { (void)PocketTtsVoiceCloner::cloneVoice(std::vector<float>(48000), encoder); }),
            "Processing failed: Unexpected conditioning shape from encoder: " + shape + " (expected [1, T, 1024])")
            << variant;
    }
}

TEST(PocketTtsVoiceCloner, AudioFilesAreMixedDownAndResampled) {
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        const testaudio::ScratchFile file(format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16) ? ".wav" : ".flac");
        testaudio::writeTone(file.path(), format, 48000, 2, 96000);  // 2 s of 48 kHz stereo
        const PocketTtsVoiceData voice = PocketTtsVoiceCloner::cloneVoice(file.path(), repositoryEncoder());
        EXPECT_EQ(voice.promptLength, 25);
    }
}

TEST(PocketTtsVoiceCloner, UnreadableAudioFilesAreWrappedLoadFailures) {
    const testaudio::ScratchFile empty(".wav");
    testaudio::writeTone(empty.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 0);
    EXPECT_EQ(failureOf([&] { (void)PocketTtsVoiceCloner::cloneVoice(empty.path(), repositoryEncoder()); }),
              "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");

    const testaudio::ScratchFile text(".wav");
    std::ofstream(text.path()) << "not audio at all\n";
    const std::string failure =
        failureOf([&] { (void)PocketTtsVoiceCloner::cloneVoice(text.path(), repositoryEncoder()); });
    EXPECT_TRUE(failure.starts_with("Processing failed: Failed to load audio file: ")) << failure;
    EXPECT_GT(failure.size(), std::string("Processing failed: Failed to load audio file: ").size());
}

TEST(PocketTtsVoiceCloner, SavedVoicesLoadBackAndFileSizesAreChecked) {
    const hubtest::ScratchFolder folder;
    const fs::path file = folder.path() / "mine_audio_prompt.bin";
    const PocketTtsVoiceData voice =
        PocketTtsVoiceCloner::cloneVoice(std::vector<float>(48000, -0.5f), repositoryEncoder());
    PocketTtsVoiceCloner::saveVoice(voice, file);
    EXPECT_EQ(fs::file_size(file), 25u * 4096u);
    EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(file), voice);
    // Saving over a voice replaces it whole and leaves no temporary file beside it.
    const PocketTtsVoiceData shorter{std::vector<float>(1024, 1.5f), 1};
    PocketTtsVoiceCloner::saveVoice(shorter, file);
    EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(file), shorter);
    EXPECT_EQ(hubtest::filesBelow(folder.path()).size(), 1u);

    const std::vector<std::pair<std::size_t, std::string>> sizes = {
        {1024000, ""},
        {4099, ""},  // stray bytes after the last frame are ignored
        {1028096, "Processing failed: Voice file too large: 251 frames (max 250)"},
        {1000, "Processing failed: Invalid voice file size: 1000 bytes (not divisible by embedding dim 1024)"},
        {0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
    };
    for (const auto& [bytes, expected] : sizes) {
        hubtest::writeFile(file, std::string(bytes, '\0'));
        if (expected.empty())
            EXPECT_EQ(PocketTtsVoiceCloner::loadVoice(file).promptLength, static_cast<int>(bytes / 4096)) << bytes;
        else
            EXPECT_EQ(failureOf([&] { (void)PocketTtsVoiceCloner::loadVoice(file); }), expected) << bytes;
    }
}

TEST(PocketTtsVoiceCloner, RecordingsLongerThanThirtySecondsAreRefusedByTheirHeader) {
    for (const int rate : {24000, 48000}) {
        const testaudio::ScratchFile file(".wav");
        testaudio::writeTone(file.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1,
                             static_cast<std::size_t>(rate) * 31);
        EXPECT_EQ(failureOf([&] { (void)PocketTtsVoiceCloner::cloneVoice(file.path(), repositoryEncoder()); }),
                  "Processing failed: Audio too long for voice cloning: 31.0s (maximum 30.0s allowed)")
            << rate;
    }
    const testaudio::ScratchFile longest(".wav");
    testaudio::writeTone(longest.path(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 720000);
    EXPECT_EQ(PocketTtsVoiceCloner::loadAudio(longest.path()).size(), 720000u);
}

// Voice files come from users and other programs: a file that is not a
// regular file, holds values synthesis cannot use, or could never be loaded
// back is refused with a clear text.
TEST(PocketTtsVoiceCloner, VoiceFilesThatCannotServeAreRefused) {
    const hubtest::ScratchFolder folder;
    const fs::path fifo = folder.path() / "fifo_audio_prompt.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failureOf([&] { (void)PocketTtsVoiceCloner::loadVoice(fifo); }),
              "Processing failed: Voice file is not a regular file: fifo_audio_prompt.bin");

    const fs::path file = folder.path() / "voice.bin";
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> values(1024, 0.5f);
        values[700] = bad;
        hubtest::writeFile(file, std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
        EXPECT_EQ(failureOf([&] { (void)PocketTtsVoiceCloner::loadVoice(file); }),
                  "Processing failed: Voice file holds non-finite values")
            << bad;
        EXPECT_EQ(failureOf([&] {
                      PocketTtsVoiceCloner::saveVoice(PocketTtsVoiceData{values, 1}, file);
                  }),
                  "Processing failed: Cannot save a voice with non-finite values")
            << bad;
    }
    fs::remove(file);
    EXPECT_EQ(failureOf([&] {
                  PocketTtsVoiceCloner::saveVoice(PocketTtsVoiceData{{}, 0}, file);
              }),
              "Processing failed: Cannot save an empty voice");
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace sonavex
