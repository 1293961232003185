// The on-device engine over the speech package's real recogniser: models
// found in the package's cache are loaded once, and a recording goes through
// the engine's 16-bit WAV file into the recogniser and back as text.
#include <gtest/gtest.h>

#include <filesystem>

#include "Sonavex/asr/AsrModels.h"
#include "audio/RecordingBytes.h"
#include "stt/ParakeetEngine.h"
#include "stt/SonavexRecognizer.h"
#include "tests/audio/TestHome.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"
#include "tests/support/ScopedEnvironment.h"

using namespace rilo;
namespace fs = std::filesystem;

namespace {

// Places the generated v3 set where the package looks for its cache, under a
// private data folder.
class CachedModels {
public:
    CachedModels() {
        environment_.set("XDG_DATA_HOME", (data_.path() / "data").string());
        const fs::path cache = sonavex::AsrModels::defaultCacheDirectory(sonavex::AsrModelVersion::v3);
        fs::create_directories(cache);
        fs::copy(wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3"), cache, fs::copy_options::recursive);
    }

private:
    testaudio::ScratchFolder data_;
    ScopedEnvironment environment_;
};

}  // namespace

TEST(OnDeviceEngine, TranscribesARecordingThroughTheCachedRecogniser) {
    CachedModels models;
    ParakeetEngine engine(std::make_shared<SonavexRecognizerLoader>());
    ASSERT_TRUE(engine.setup("v3"));
    EXPECT_TRUE(engine.isLoaded.get());
    EXPECT_EQ(engine.downloadProgress.get(), ParakeetEngine::readyText);

    // The engine hands the recogniser a 16-bit file, so each scripted code is
    // written as the middle of the 16-bit step that reads back as that code.
    // Duration bin 3 keeps the code a multiple of four, one step per four codes.
    std::vector<float> samples(32000, 0.0f);
    const auto script = [&samples](std::size_t frame, int token) {
        const int code = token * 8 + 3 + 1;
        const float value = (static_cast<float>(code / 4) + 0.5f) / 32767.0f;
        for (std::size_t i = 0; i < wrenly_test::kSamplesPerFrame / 2; ++i)
            samples[frame * wrenly_test::kSamplesPerFrame + i] = value;
    };
    script(0, 5);
    script(3, 7);
    RecordingBytes recording;
    appendSamples(recording, samples);

    EXPECT_EQ(engine.transcribe(recording, 16000), "w5 w7");

    // Samples in memory reach the recogniser exactly as scripted.
    std::vector<wrenly_test::ScriptedFrame> frames(25);
    frames[0] = {5, 3, 1.0f};
    frames[3] = {7, 3, 1.0f};
    std::vector<float> exact = wrenly_test::scriptedAudio(frames);
    exact.resize(32000, 0.0f);
    EXPECT_EQ(engine.transcribeSamples(exact), "w5 w7");
}

TEST(OnDeviceEngine, UnknownVersionFailsTheSetUpWithItsText) {
    CachedModels models;
    ParakeetEngine engine(std::make_shared<SonavexRecognizerLoader>());
    EXPECT_FALSE(engine.setup("v9"));
    EXPECT_FALSE(engine.isLoaded.get());
    EXPECT_EQ(engine.downloadProgress.get(),
              std::string(ParakeetEngine::failedPrefix) + "Unknown on-device model version: v9");
}
