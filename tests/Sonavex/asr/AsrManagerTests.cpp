// The batch recogniser's binding, per-source decoder states with priming,
// reset and clean-up, on the fixture model sets.
#include <gtest/gtest.h>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/AsrManager.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"

using namespace sonavex;
using asrtest::loadFixtureSet;

namespace {

bool failsNotInitialized(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        return error.kind() == ASRError::Kind::notInitialized;
    }
    return false;
}

}  // namespace

TEST(AsrManager, PrimingNeedsABoundDecoder) {
    AsrManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(failsNotInitialized([&] { manager.initializeDecoderState(AudioSource::microphone); }));
    manager.initialize(loadFixtureSet(AsrModelVersion::v3));
    EXPECT_TRUE(manager.isAvailable());
    manager.initializeDecoderState(AudioSource::microphone);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(failsNotInitialized([&] { manager.initializeDecoderState(AudioSource::system); }));
    EXPECT_TRUE(failsNotInitialized([&] { (void)manager.transcribe(std::vector<float>(16000), AudioSource::system); }));
}

TEST(AsrManager, AvailabilityNeedsTheEncoderOfSplitSets) {
    AsrModels split = loadFixtureSet(AsrModelVersion::v3);
    split.encoder.reset();
    AsrManager manager;
    manager.initialize(split);
    EXPECT_FALSE(manager.isAvailable());
    manager.initialize(loadFixtureSet(AsrModelVersion::tdtCtc110m));
    EXPECT_TRUE(manager.isAvailable());
}

TEST(AsrManager, PrimedStateHoldsOneDecoderRunOnTokenZero) {
    AsrManager manager;
    manager.initialize(loadFixtureSet(AsrModelVersion::v3));
    manager.initializeDecoderState(AudioSource::system);
    const TdtDecoderState primed = manager.decoderState(AudioSource::system);
    // The fixture decoder counts its runs in the hidden state and writes the token into the cell.
    EXPECT_EQ(primed.hiddenState.value(0), 1.0);
    EXPECT_EQ(primed.cellState.value(0), 0.0);
    EXPECT_FALSE(primed.lastToken);
    EXPECT_FALSE(primed.predictorOutput);
    EXPECT_FALSE(primed.timeJump);
    EXPECT_EQ(manager.decoderState(AudioSource::microphone).hiddenState.value(0), 0.0);  // untouched
}

TEST(AsrManager, DecoderLayersFollowTheBoundSet) {
    AsrManager manager;
    EXPECT_EQ(manager.decoderState(AudioSource::microphone).layers(), 2);
    manager.initialize(loadFixtureSet(AsrModelVersion::tdtCtc110m));
    EXPECT_EQ(manager.decoderState(AudioSource::microphone).layers(), 1);
    EXPECT_EQ(manager.decoderState(AudioSource::system).layers(), 1);
    manager.cleanup();
    EXPECT_EQ(manager.decoderState(AudioSource::system).layers(), 1);
    manager.resetState();
    EXPECT_EQ(manager.decoderState(AudioSource::system).layers(), 2);
}

TEST(AsrManager, ConstructionOpensAProgressSession) {
    AsrManager manager;
    const auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(stream->drainAvailable(), std::deque<double>{0.0});
    EXPECT_EQ(manager.transcriptionProgressStream(), stream);
}
