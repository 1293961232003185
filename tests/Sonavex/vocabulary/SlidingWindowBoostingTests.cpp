// Vocabulary boosting of the sliding-window recogniser with the real spotter
// and rescorer over the CTC fixture models, windows scripted by the recording
// batch recogniser.
#include <gtest/gtest.h>

#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"
#include "tests/Sonavex/vocabulary/RescorerTestSupport.h"
#include "tests/Sonavex/vocabulary/SlidingWindowTestSupport.h"
#include "tests/support/WaitUntil.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;

namespace {

constexpr std::int64_t second = 16000;

// A models folder of its own holding the fixture CTC set in its cache
// folder, where the rescorer looks for the tokenizer.
struct CtcCache {
    ScratchFolder data;
    ScopedEnvironment dataHome{"XDG_DATA_HOME", data.path().string()};
    CtcCache() {
        std::filesystem::create_directories(folder().parent_path());
        std::filesystem::copy(rescorertest::modelFolder(), folder(), std::filesystem::copy_options::recursive);
    }
    static std::filesystem::path folder() { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }
};

CtcModels fixtureModels(const std::string& encoderVariant = "") {
    CtcModels models = CtcModels::loadDirect(rescorertest::modelFolder(), CtcModelVariant::ctc110m);
    if (!encoderVariant.empty())
        models.encoder =
            platform::MLModel::load(wrenly_test::fixtureModelFolder("ctc-variants") / (encoderVariant + ".mlmodelc"));
    return models;
}

CustomVocabularyContext vocabularyOf(std::size_t count) {
    static const std::vector<std::string> words{"world",  "theme",  "winter", "within",  "wander", "thread",
                                                "wonder", "thirst", "wheat",  "whisper", "worthy", "thinking"};
    CustomVocabularyContext vocabulary;
    for (std::size_t i = 0; i < count; ++i) vocabulary.terms.push_back(rescorertest::term(words[i]));
    return vocabulary;
}

struct Recogniser {
    std::shared_ptr<swtest::Recording> recording = std::make_shared<swtest::Recording>();
    SlidingWindowAsrManager manager;
    std::int64_t streamed = 0;

    Recogniser() : manager(SlidingWindowAsrConfig::defaultConfig(), swtest::recordingFactory(recording)) {
        manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::system);
    }
    // Streams one more default window (the first ends at 17 s, the next 15 s on).
    SlidingWindowTranscriptionUpdate nextWindow(SlidingWindowUpdateStream& updates) {
        const std::int64_t samples = streamed == 0 ? 17 * second : 15 * second;
        manager.streamAudio(swtest::positions(streamed, samples));
        streamed += samples;
        auto update = updates.next(testsupport::hangBound());
        if (!update) throw std::runtime_error("no update");
        return *update;
    }
};

}  // namespace

TEST(SlidingWindowBoosting, TheVocabularySizeChoosesWeightAndMinimumSimilarity) {
    CtcCache cache;
    struct Case {
        std::size_t terms;
        std::string logLine;
        VocabSizeConfig settings;
    };
    for (const Case& c :
         {Case{10, "Vocabulary boosting configured with 10 terms (isLargeVocab: false)", {0.52f, 3.0f}},
          Case{11, "Vocabulary boosting configured with 11 terms (isLargeVocab: true)", {0.6f, 2.5f}}}) {
        swtest::LogCapture log("SlidingWindowASR");
        SlidingWindowAsrManager manager;
        EXPECT_EQ(manager.vocabularyRescoringSettings(), std::nullopt);
        manager.configureVocabularyBoosting(vocabularyOf(c.terms), fixtureModels());
        EXPECT_TRUE(log.contains(AppLogger::Level::info, c.logLine)) << c.terms;
        EXPECT_EQ(manager.vocabularyRescoringSettings(), c.settings) << c.terms;
    }
}

TEST(SlidingWindowBoosting, OnlyConfirmingWindowsWithTokensReachTheSpotterAndItsErrorKeepsTheText) {
    CtcCache cache;
    swtest::LogCapture log("SlidingWindowASR");
    Recogniser recogniser;
    // The failing encoder makes every spotter call a warning, so the warnings count the calls.
    recogniser.manager.configureVocabularyBoosting(vocabularyOf(3), fixtureModels("EncoderFailing"));
    recogniser.recording->emptyWindowConfidence = 0.95f;
    recogniser.recording->script = {{{1}, 0.5f}, {{}, 0.95f}, {{2, 3}, 0.95f}};
    auto updates = recogniser.manager.transcriptionUpdates();

    const auto unsure = recogniser.nextWindow(*updates);
    EXPECT_FALSE(unsure.isConfirmed);
    EXPECT_EQ(log.countStartingWith("Vocabulary rescoring failed: "), 0u);

    const auto empty = recogniser.nextWindow(*updates);
    EXPECT_TRUE(empty.isConfirmed);
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(log.countStartingWith("Vocabulary rescoring failed: "), 0u);

    const auto failed = recogniser.nextWindow(*updates);
    EXPECT_TRUE(failed.isConfirmed);
    EXPECT_EQ(failed.text, "w2w3");
    EXPECT_EQ(failed.tokenIds, (std::vector<int>{2, 3}));
    EXPECT_EQ(log.countStartingWith("Vocabulary rescoring failed: "), 1u);
    EXPECT_EQ(recogniser.manager.volatileTranscript(), "w2w3");
    // With boosting the final text is the transcripts, not the tokens decoded again.
    EXPECT_EQ(recogniser.manager.finish(), "w1 w2w3");
}

TEST(SlidingWindowBoosting, AnUnmodifiedRescoringPublishesTheDecodedText) {
    CtcCache cache;
    swtest::LogCapture log("SlidingWindowASR");
    Recogniser recogniser;
    recogniser.manager.configureVocabularyBoosting(vocabularyOf(3), fixtureModels());
    recogniser.recording->script = {{{5, 6}, 0.95f}};
    auto updates = recogniser.manager.transcriptionUpdates();
    const auto update = recogniser.nextWindow(*updates);
    EXPECT_TRUE(update.isConfirmed);
    EXPECT_EQ(update.text, "w5w6");
    EXPECT_EQ(log.countStartingWith("Vocabulary rescoring"), 0u);
}
