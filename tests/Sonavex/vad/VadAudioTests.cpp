// The detector on real audio: espeak-ng speech read from a file at another
// rate, the same audio as a PCM buffer, and files that cannot be read.
#include <gtest/gtest.h>

#include "Sonavex/vad/VadManager.h"
#include "platform/audio/AudioFile.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/vad/VadTestSupport.h"
#include "tests/audio/SpeechAudio.h"

namespace fs = std::filesystem;
using namespace sonavex;
using namespace vadtest;

namespace {

constexpr int kFileRate = 22050;

// Two phrases with 1.5 s of silence between them, at 22.05 kHz.
fs::path twoPhrases(const fs::path& folder) {
    const fs::path first = testaudio::makeSpeech(folder, "first", "Good morning everyone.", kFileRate);
    const fs::path pause = testaudio::makeTone(folder, "pause", 1.5, 0, kFileRate);
    const fs::path second = testaudio::makeSpeech(folder, "second", "Let us begin the review.", kFileRate);
    const fs::path joined = folder / "two-phrases.wav";
    testaudio::run({"sox", "-D", first.string(), pause.string(), second.string(), joined.string()});
    return joined;
}

}  // namespace

TEST(VadAudio, SpeechWithAPauseReadFromAFileGivesTwoSegments) {
    testaudio::ScratchFolder folder;
    const fs::path file = twoPhrases(folder.path());
    // The fixture's probability is a chunk's peak, which espeak-ng's quietest
    // syllables still exceed.
    VadManager manager(configWithThreshold(0.1f), fixtureModel());

    const std::vector<VadResult> results = manager.process(file);
    const testaudio::WavAudio wav = testaudio::readWav(file);
    const auto resampledLength = static_cast<std::int64_t>(std::llround(wav.seconds() * 16000));
    EXPECT_NEAR(static_cast<double>(results.size()), std::ceil(resampledLength / 4096.0), 1.0);
    const std::vector<VadSegment> segments = manager.segmentSpeech(results, resampledLength);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_GT(segments[1].startTime - segments[0].endTime, 0.5);

    const platform::AudioPCMBuffer buffer =
        platform::AudioPCMBuffer::fromInterleaved(platform::AudioFormat{double(kFileRate), 1}, wav.samples);
    EXPECT_EQ(manager.segmentSpeech(manager.process(buffer), resampledLength).size(), 2u);
}

TEST(VadAudio, AnUnreadableFileFailsWithTheConvertersErrorAlone) {
    testaudio::ScratchFolder folder;
    const fs::path garbage = folder.path() / "garbage.wav";
    std::ofstream(garbage) << "RIFF but not really";
    VadManager manager(VadConfig::defaultConfig(), fixtureModel());
    LogCapture log("VadManager");
    for (const fs::path& file : {folder.path() / "missing.wav", garbage})
        EXPECT_THROW((void)manager.process(file), platform::AudioFileError) << file;
    EXPECT_TRUE(log.lines().empty());
}
