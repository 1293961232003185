// The transcription entry points: which path a recording takes, progress
// sessions of long audio, scripted WAV files through memory and through a
// temporary file, and that no temporary file outlives a transcription.
#include <gtest/gtest.h>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/AsrManager.h"
#include "Sonavex/shared/AudioSourceError.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/CancellationError.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"

using namespace sonavex;
using asrtest::loadFixtureSet;
using asrtest::scriptedSamples;
using asrtest::writeFloatWav;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<AsrManager> boundManager(ASRConfig config = ASRConfig::defaultConfig()) {
    auto manager = std::make_unique<AsrManager>(config);
    manager->initialize(loadFixtureSet(AsrModelVersion::v3));
    return manager;
}

std::vector<double> valuesOf(ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream.next()) values.push_back(*value);
    return values;
}

// Tokens 1, 2, 3 at 0.96 s, 20 s and 38 s (those that fit): the last two only
// in later windows.
std::vector<float> scriptedRecording(std::size_t samples) {
    std::map<std::size_t, wrenly_test::ScriptedFrame> tokens;
    for (const auto& [frame, token] : std::map<std::size_t, wrenly_test::ScriptedFrame>{
             {12, {1, 1, 0.9f}}, {250, {2, 1, 0.8f}}, {475, {3, 1, 0.7f}}}) {
        if ((frame + 2) * wrenly_test::kSamplesPerFrame <= samples) tokens.emplace(frame, token);
    }
    return scriptedSamples(samples, tokens);
}

class Transcription : public ::testing::Test {
protected:
    // Loaded before the temporary folder moves, so the shared copy lives elsewhere.
    const AsrModels models = loadFixtureSet(AsrModelVersion::v3);
    ScratchFolder files;
    ScratchFolder temporary;
    ScopedEnvironment tmpdir{"TMPDIR", temporary.path().string()};

    fs::path wav(const std::string& name, const std::vector<float>& samples) {
        const fs::path path = files.path() / name;
        writeFloatWav(path, samples);
        return path;
    }
    bool temporaryFolderEmpty() const {
        for (const auto& entry : fs::directory_iterator(temporary.path())) {
            if (entry.path().filename().string().starts_with("sonavex-streaming-")) return false;
        }
        return true;
    }
};

}  // namespace

TEST_F(Transcription, LongSampleArraysReportProgressInTheOpenSession) {
    auto manager = boundManager();
    const auto session = manager->transcriptionProgressStream();
    (void)manager->transcribe(std::vector<float>(240000), AudioSource::system);
    EXPECT_FALSE(session->isFinished());  // one window: the session is left alone

    (void)manager->transcribe(std::vector<float>(240001), AudioSource::system);
    EXPECT_EQ(valuesOf(*session), (std::vector<double>{0.0, 238080.0 / 240001, 1.0}));
    // The next long transcription starts a fresh session.
    const auto next = manager->transcriptionProgressStream();
    EXPECT_NE(next, session);
}

TEST_F(Transcription, FilesPastTheStreamingThresholdGoThroughATemporaryFile) {
    auto manager = boundManager();
    const fs::path atThreshold = wav("at.wav", std::vector<float>(480000));
    const fs::path overThreshold = wav("over.wav", std::vector<float>(480001));
    // With nowhere to put a temporary file, only the disk-backed path fails.
    ScopedEnvironment nowhere{"TMPDIR", (temporary.path() / "missing").string()};
    EXPECT_DOUBLE_EQ(manager->transcribe(atThreshold, AudioSource::system).duration, 30.0);
    EXPECT_THROW((void)manager->transcribe(overThreshold, AudioSource::system), AudioSourceError);

    ASRConfig inMemory;
    inMemory.streamingEnabled = false;
    EXPECT_DOUBLE_EQ(boundManager(inMemory)->transcribe(overThreshold, AudioSource::system).duration, 480001.0 / 16000);
}

TEST_F(Transcription, ScriptedFileGivesTheSameResultFromMemoryAndFromDisk) {
    const fs::path file = wav("speech.wav", scriptedRecording(640000));
    auto manager = boundManager();
    const auto session = manager->transcriptionProgressStream();
    const ASRResult fromDisk = manager->transcribe(file, AudioSource::system);
    EXPECT_TRUE(temporaryFolderEmpty());
    const std::vector<double> progress = valuesOf(*session);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(progress.size(), 4u);  // 0, after each of the three windows but the last, 1

    ASRConfig inMemory;
    inMemory.streamingEnabled = false;
    const ASRResult fromMemory = boundManager(inMemory)->transcribe(file, AudioSource::microphone);

    for (const ASRResult* result : {&fromDisk, &fromMemory}) {
        EXPECT_EQ(result->text, "w1 w2 w3");
        EXPECT_DOUBLE_EQ(result->duration, 40.0);
        ASSERT_TRUE(result->tokenTimings);
        ASSERT_EQ(result->tokenTimings->size(), 3u);
        EXPECT_NEAR(result->tokenTimings->at(0).startTime, 0.96, 1e-9);
        EXPECT_NEAR(result->tokenTimings->at(1).startTime, 20.0, 1e-9);
        EXPECT_NEAR(result->tokenTimings->at(2).startTime, 38.0, 1e-9);
        EXPECT_NEAR(result->confidence, 0.8f, 1e-4);
    }
    EXPECT_EQ(fromDisk.tokenTimings, fromMemory.tokenTimings);

    const ASRResult shortFile =
        manager->transcribe(wav("short.wav", scriptedRecording(32000)), AudioSource::microphone);
    EXPECT_EQ(shortFile.text, "w1");
}

TEST_F(Transcription, DiskBackedPathNeedsOneSecondAndLeavesNoTemporaryFile) {
    auto manager = boundManager();
    try {
        (void)manager->transcribeDiskBacked(wav("short.wav", std::vector<float>(15999)), AudioSource::system);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
    }
    EXPECT_TRUE(temporaryFolderEmpty());
    EXPECT_DOUBLE_EQ(
        manager->transcribeDiskBacked(wav("second.wav", std::vector<float>(16000)), AudioSource::system).duration, 1.0);
    EXPECT_TRUE(temporaryFolderEmpty());

    // A cancelled long transcription fails its session and removes its file too.
    const auto session = manager->transcriptionProgressStream();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)manager->transcribeDiskBacked(wav("long.wav", std::vector<float>(500000)), AudioSource::system,
                                                     stop.get_token()),
                 platform::CancellationError);
    EXPECT_TRUE(temporaryFolderEmpty());
    EXPECT_EQ(session->next(), 0.0);
    EXPECT_THROW((void)session->next(), platform::CancellationError);

    manager->cleanup();
    try {
        (void)manager->transcribeDiskBacked(wav("any.wav", std::vector<float>(16000)), AudioSource::system);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
}

TEST_F(Transcription, UnreadableFileFailsWithTheAudioError) {
    const fs::path notAudio = files.path() / "notes.wav";
    hubtest::writeFile(notAudio, "not audio at all");
    EXPECT_THROW((void)boundManager()->transcribe(notAudio, AudioSource::system), platform::AudioFileError);
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(Transcription, PcmBufferIsConvertedFirst) {
    const std::vector<float> samples = scriptedRecording(32000);
    const auto buffer = platform::AudioPCMBuffer::fromInterleaved(platform::AudioFormat{16000.0, 1}, samples);
    EXPECT_EQ(boundManager()->transcribe(buffer, AudioSource::microphone).text, "w1");
}
