// The recogniser over the real batch recogniser and the v3 fixture models,
// whose scripted audio says which token each frame yields.
#include <gtest/gtest.h>

#include "Sonavex/shared/Repo.h"
#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/vocabulary/SlidingWindowTestSupport.h"
#include "tests/Sonavex/vocabulary/VocabularyTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/LocalHub.h"
#include "tests/support/WaitUntil.h"

using namespace sonavex;

namespace {

constexpr std::size_t second = 16000;

// The streaming preset with a 10 s chunk: contexts and chunk are whole
// frames, so every window starts on a frame the fixtures can read.
const SlidingWindowAsrConfig aligned{10.0, 1.0, 2.0, 2.0, 10.0, 0.8};

struct ScriptedStream {
    std::vector<float> samples;
    std::vector<int> tokens;
    std::vector<std::size_t> frames;
};

// 60 s with five tokens in the middle of every 10 s chunk. The 4 s around
// each chunk boundary that two windows decode stay silent: how the batch
// recogniser merges a repetition there is its own affair.
ScriptedStream scriptedMinute() {
    ScriptedStream stream;
    std::map<std::size_t, wrenly_test::ScriptedFrame> script;
    int token = 100;
    for (std::size_t chunk = 0; chunk < 6; ++chunk) {
        for (std::size_t frame = chunk * 125 + 30; frame <= chunk * 125 + 90; frame += 15, ++token) {
            script[frame] = {token, 1, 0.95f};
            stream.tokens.push_back(token);
            stream.frames.push_back(frame);
        }
    }
    stream.samples = asrtest::scriptedSamples(60 * second, script);
    return stream;
}

std::vector<SlidingWindowTranscriptionUpdate> drain(SlidingWindowUpdateStream& updates) {
    std::vector<SlidingWindowTranscriptionUpdate> all;
    while (auto update = updates.tryNext()) all.push_back(std::move(*update));
    return all;
}

void expectScriptedTokensOnce(const std::vector<SlidingWindowTranscriptionUpdate>& updates,
                              const ScriptedStream& stream) {
    std::vector<int> tokens;
    std::vector<double> starts;
    for (const auto& update : updates) {
        tokens.insert(tokens.end(), update.tokenIds.begin(), update.tokenIds.end());
        for (const auto& timing : update.tokenTimings) starts.push_back(timing.startTime);
    }
    ASSERT_EQ(tokens, stream.tokens);
    ASSERT_EQ(starts.size(), stream.frames.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], stream.frames[i] * 0.08, 1e-9) << i;
}

void streamBySecond(SlidingWindowAsrManager& manager, const std::vector<float>& samples, std::size_t from,
                    std::size_t to) {
    for (std::size_t at = from; at < to; at += second)
        manager.streamAudio(platform::AudioPCMBuffer::fromInterleaved(
            {16000.0, 1}, std::span<const float>(samples).subspan(at, std::min(second, to - at))));
}

// 40 s heard by both model sets. The transducer reads "w100 w101", then in
// the second window "w33 w24", then "w102" and "w103". The two words are read
// with a duration of four frames, so the transducer skips the frames between
// them, where the CTC model hears the unknown pieces that digits become:
// the CTC frames spell "w33w24" as one word.
std::vector<float> spokenCompound() {
    const wrenly_test::ScriptedFrame unknownPiece{0, 0, 1.0f};
    return asrtest::scriptedSamples(40 * second, {{30, {100, 1, 0.95f}},
                                                  {45, {101, 1, 0.95f}},
                                                  {190, {33, 4, 0.95f}},
                                                  {191, unknownPiece},
                                                  {193, unknownPiece},
                                                  {194, {24, 4, 0.95f}},
                                                  {195, unknownPiece},
                                                  {197, unknownPiece},
                                                  {280, {102, 1, 0.95f}},
                                                  {400, {103, 1, 0.95f}}});
}

// The CTC fixture set served by a local hub into a models folder of its own,
// and a vocabulary text file tokenised with it.
struct VocabularyFromHub {
    hubtest::ScratchFolder data;
    hubtest::ScopedEnvironment dataHome{"XDG_DATA_HOME", data.path().string()};
    testsupport::LocalHub hub;
    hubtest::ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    hubtest::ScopedEnvironment proxy{"https_proxy", std::nullopt};
    hubtest::ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    hubtest::ScopedEnvironment token{"HF_TOKEN", std::nullopt};

    std::pair<CustomVocabularyContext, CtcModels> load(const std::string& lines) {
        hub.addFolder(remotePath(Repo::parakeetCtc110m), "",
                      wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml"));
        const auto file = data.path() / "terms.txt";
        hubtest::writeFile(file, lines);
        return CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    }
};

}  // namespace

TEST(SlidingWindowRecognition, DecodesEachScriptedTokenOnceOnTheStreamTimeLine) {
    const ScriptedStream stream = scriptedMinute();
    SlidingWindowAsrManager manager(aligned);
    manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    for (std::size_t at = 0; at < stream.samples.size(); at += second)
        manager.streamAudio(platform::AudioPCMBuffer::fromInterleaved(
            {16000.0, 1}, std::span<const float>(stream.samples).subspan(at, second)));
    const std::string text = manager.finish();
    expectScriptedTokensOnce(drain(*updates), stream);
    EXPECT_EQ(text.substr(0, 4), "w100");
}

TEST(SlidingWindowRecognition, ALoneWordInTheOverlapOfTwoWindowsComesOutOnce) {
    // Under `aligned` the first two windows both decode 8 to 12 s (frames 100 to 149).
    const struct {
        const char* name;
        std::vector<std::size_t> frames;
        std::vector<int> expected;
    } cases[] = {
        {"said once inside the overlap", {125}, {100}},
        {"said before and again just after the overlap", {80, 155}, {100, 100}},
    };
    for (const auto& seam : cases) {
        SCOPED_TRACE(seam.name);
        std::map<std::size_t, wrenly_test::ScriptedFrame> script;
        for (const std::size_t frame : seam.frames) script[frame] = {100, 1, 0.95f};
        const std::vector<float> samples = asrtest::scriptedSamples(20 * second, script);
        SlidingWindowAsrManager manager(aligned);
        manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
        auto updates = manager.transcriptionUpdates();
        streamBySecond(manager, samples, 0, samples.size());
        const std::string text = manager.finish();
        std::vector<int> tokens;
        for (const auto& update : drain(*updates))
            tokens.insert(tokens.end(), update.tokenIds.begin(), update.tokenIds.end());
        EXPECT_EQ(tokens, seam.expected);
        EXPECT_EQ(text, seam.expected.size() == 1 ? "w100" : "w100 w100");
    }
}

TEST(SlidingWindowRecognition, AWindowTheModelRefusesIsSkippedAndRecognitionGoesOn) {
    swtest::LogCapture log("SlidingWindowASR");
    const ScriptedStream stream = scriptedMinute();
    // Under the default preset the windows after the first exceed what the fixtures accept.
    SlidingWindowAsrManager manager;
    manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();
    manager.streamAudio(
        platform::AudioPCMBuffer::fromInterleaved({16000.0, 1}, std::span<const float>(stream.samples).first(752000)));
    manager.finish();
    const auto published = drain(*updates);
    const std::size_t refused = log.countStartingWith("Model processing error: ");
    EXPECT_GE(refused, 1u);
    // Windows end at 17, 32 and 47 s, then the flush; only decoded ones publish.
    EXPECT_EQ(published.size() + refused, 4u);
    EXPECT_EQ(published.size(), log.countStartingWith("Chunk "));
    EXPECT_EQ(log.countStartingWith("Recovering from model processing error - resetting decoder state"), refused);
    EXPECT_EQ(log.countStartingWith("Successfully reset decoder state during error recovery"), refused);
    // The flush window after the refused ones is decoded and published.
    ASSERT_FALSE(published.empty());
    ASSERT_FALSE(published.back().tokenTimings.empty());
    EXPECT_GT(published.back().tokenTimings.back().startTime, 35.0);
}

TEST(SlidingWindowVocabularyBoosting, ConfirmedWindowsAndTheFinalTextCarryTheTermTheTokensDoNot) {
    const std::vector<float> audio = spokenCompound();
    {
        SlidingWindowAsrManager plain(aligned);
        plain.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
        streamBySecond(plain, audio, 0, audio.size());
        EXPECT_EQ(plain.finish(), "w100 w101 w33 w24 w102 w103");
    }
    swtest::LogCapture log("SlidingWindowASR");
    VocabularyFromHub source;
    const auto [vocabulary, ctcModels] = source.load("w33w24\nworld\n");
    SlidingWindowAsrManager manager(aligned);
    manager.configureVocabularyBoosting(vocabulary, ctcModels);
    manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
    auto updates = manager.transcriptionUpdates();

    streamBySecond(manager, audio, 0, 12 * second);
    ASSERT_TRUE(updates->next(testsupport::hangBound()));
    // A reconfiguration that cannot load the tokenizer leaves the running one whole.
    std::filesystem::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    CustomVocabularyContext larger;
    for (int i = 0; i < 11; ++i) larger.terms.emplace_back("term" + std::to_string(i));
    const std::string failure =
        vocabularytest::failureText([&, &models = ctcModels] { manager.configureVocabularyBoosting(larger, models); });
    EXPECT_TRUE(failure.starts_with("tokenizer.json not found at ")) << failure;
    EXPECT_EQ(manager.vocabularyRescoringSettings(), (VocabSizeConfig{0.52f, 3.0f}));

    streamBySecond(manager, audio, 12 * second, audio.size());
    const std::string text = manager.finish();
    const auto published = drain(*updates);
    ASSERT_GE(published.size(), 2u);
    const auto& compound = published[0];
    EXPECT_TRUE(compound.isConfirmed);
    EXPECT_EQ(compound.text, "w33w24");
    EXPECT_EQ(compound.tokenIds, (std::vector<int>{33, 24}));
    ASSERT_EQ(compound.tokenTimings.size(), 2u);
    EXPECT_NEAR(compound.tokenTimings[0].startTime, 190 * 0.08, 1e-9);
    EXPECT_EQ(text, "w100 w101 w33w24 w102 w103");
    EXPECT_EQ(log.countStartingWith("Vocabulary rescoring applied 1 replacement(s) in streaming chunk"), 1u);
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "  'w33 w24' \u2192 'w33w24'"));
}
