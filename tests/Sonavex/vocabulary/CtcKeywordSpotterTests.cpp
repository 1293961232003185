// The keyword spotter over the scripted CTC fixture models (and the variants
// that lay their features out otherwise): window lengths, trimming, the
// averaged overlap of long audio, model layouts and their failures, and the
// detection step with its thresholds.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/CtcKeywordSpotter.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/vocabulary/VocabularyTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

using namespace sonavex;
using vocabularytest::failureText;
using wrenly_test::ScriptedFrame;
using Frames = std::vector<std::vector<float>>;

namespace {

// The 110M fixture vocabulary has 40 pieces; the blank comes after them.
constexpr int kBlank = 40;
constexpr double kFullWindowFrameDuration = 240000.0 / 188 / 16000;

const CtcModels& standardModels() {
    static const CtcModels models =
        CtcModels::loadDirect(wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml"), CtcModelVariant::ctc110m);
    return models;
}

platform::MLModel variant(const std::string& name) {
    return platform::MLModel::load(wrenly_test::fixtureModelFolder("ctc-variants") / (name + ".mlmodelc"));
}

CtcKeywordSpotter spotterWith(const std::string& mel, const std::string& encoder) {
    CtcModels models = standardModels();
    if (!mel.empty()) models.melSpectrogram = variant(mel);
    if (!encoder.empty()) models.encoder = variant(encoder);
    return CtcKeywordSpotter(std::move(models), kBlank);
}

CtcKeywordSpotter standardSpotter() {
    return spotterWith("", "");
}

// Silence, then tokens 5, 6 and 7 on frames 10 to 12, then silence to 40 frames.
std::vector<float> scriptedWords() {
    std::vector<ScriptedFrame> frames(40);
    frames[10].token = 5;
    frames[11].token = 6;
    frames[12].token = 7;
    return wrenly_test::scriptedAudio(frames);
}

CustomVocabularyTerm termWithCtcTokens(std::string text, std::vector<int> ids) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
    CustomVocabularyContext context;
    context.terms = std::move(terms);
    return context;
}

void expectFramesNear(const Frames& actual, const Frames& expected, float tolerance, const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t t = 0; t < actual.size(); ++t) {
        ASSERT_EQ(actual[t].size(), expected[t].size()) << name << " frame " << t;
        for (std::size_t v = 0; v < actual[t].size(); ++v) {
            ASSERT_NEAR(actual[t][v], expected[t][v], tolerance) << name << " frame " << t << " token " << v;
        }
    }
}

}  // namespace

TEST(CtcKeywordSpotter, EmptyAudioRunsNoModel) {
    const CtcKeywordSpotter failing = spotterWith("", "EncoderFailing");
    const auto vocabulary = vocabularyOf({termWithCtcTokens("five six", {5, 6})});
    EXPECT_EQ(failing.spotKeywordsWithLogProbs({}, vocabulary), SpotKeywordsResult{});
    // The same spotter fails as soon as a model runs; the model's error is passed on as it is.
    const std::vector<float> second(16000, 0.0f);
    EXPECT_THROW((void)failing.spotKeywordsWithLogProbs(second, vocabulary), platform::MLError);
    const std::vector<float> longAudio(300000, 0.0f);
    EXPECT_THROW((void)failing.spotKeywordsWithLogProbs(longAudio, vocabulary), platform::MLError);
}

TEST(CtcKeywordSpotter, KeepsTheFramesThatCoverTheAudio) {
    const CtcKeywordSpotter spotter = standardSpotter();
    const struct {
        int samples;
        int frames;
        double frameDuration;
    } cases[] = {
        {16000, 13, 16000.0 / 13 / 16000},
        {240000, 188, kFullWindowFrameDuration},
        // Two windows: the second keeps 26 frames, 25 of them averaged into the first.
        {240001, 189, kFullWindowFrameDuration},
        {448000, 351, kFullWindowFrameDuration},
    };
    for (const auto& c : cases) {
        const std::vector<float> silence(static_cast<std::size_t>(c.samples), 0.0f);
        const auto result = spotter.spotKeywordsWithLogProbs(silence, CustomVocabularyContext{});
        EXPECT_EQ(result.totalFrames, c.frames) << c.samples;
        ASSERT_EQ(result.logProbs.size(), static_cast<std::size_t>(c.frames)) << c.samples;
        EXPECT_EQ(result.logProbs.front().size(), static_cast<std::size_t>(kBlank + 1)) << c.samples;
        EXPECT_DOUBLE_EQ(result.frameDuration, c.frameDuration) << c.samples;
    }
    const std::vector<float> justOverOneWindow(240001, 0.0f);
    const CtcLogProbResult chunked = spotter.computeLogProbsChunked(justOverOneWindow);
    EXPECT_EQ(chunked.audioSamplesUsed, 240001);
    EXPECT_EQ(chunked.totalFrames, 189);
}

TEST(CtcKeywordSpotter, TrimsWholeFramesWithoutRoundingUp) {
    // 14 frames per window: 120000 samples are exactly 7 of them, which
    // 240000 / 14 samples per frame in floating point would make 8.
    const CtcKeywordSpotter spotter = spotterWith("", "EncoderFourteenFrames");
    const struct {
        int samples;
        int frames;
    } cases[] = {{120000, 7}, {120001, 8}, {1, 1}, {240000, 14}};
    for (const auto& c : cases) {
        const CtcLogProbResult pass = spotter.computeWithStagedModels(std::vector<float>(c.samples, 0.0f));
        EXPECT_EQ(pass.totalFrames, c.frames) << c.samples;
        EXPECT_EQ(pass.logProbs.size(), static_cast<std::size_t>(c.frames)) << c.samples;
        EXPECT_EQ(pass.audioSamplesUsed, c.samples);
        EXPECT_DOUBLE_EQ(pass.frameDuration, static_cast<double>(c.samples) / c.frames / 16000) << c.samples;
    }
}

TEST(CtcKeywordSpotter, AveragesTheOverlapOfConsecutiveWindows) {
    // Every 1280 samples: the code of token 3, then that of token 5. The
    // second window starts half a frame later, so its frames read token 5
    // where the first window's read token 3.
    std::vector<float> audio(448000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = (i % 1280 < 640 ? 3 * 8 + 1 : 5 * 8 + 1) / 131072.0f;
    }
    const CtcKeywordSpotter spotter = standardSpotter();
    const Frames first = spotter.computeWithStagedModels(std::span(audio).first(240000)).logProbs;
    const Frames second = spotter.computeWithStagedModels(std::span(audio).subspan(208000)).logProbs;
    ASSERT_EQ(first.size(), 188u);
    ASSERT_EQ(second.size(), 188u);
    ASSERT_NE(first[100], second[100]);

    const Frames merged = spotter.computeLogProbsChunked(audio).logProbs;
    ASSERT_EQ(merged.size(), 351u);
    for (std::size_t t = 0; t < 163; ++t) EXPECT_EQ(merged[t], first[t]) << t;
    for (std::size_t t = 163; t < 188; ++t) {
        for (std::size_t v = 0; v < merged[t].size(); ++v) {
            EXPECT_EQ(merged[t][v], (first[t][v] + second[t - 163][v]) * 0.5f) << t << " " << v;
        }
    }
    for (std::size_t t = 188; t < 351; ++t) EXPECT_EQ(merged[t], second[t - 163]) << t;
}

TEST(CtcKeywordSpotter, ReadsEveryModelLayoutLikeTheStandardOne) {
    const std::vector<float> audio = scriptedWords();
    const Frames standard = standardSpotter().computeWithStagedModels(audio).logProbs;
    ASSERT_EQ(standard.size(), 41u);
    // A head that gives probabilities is read like logits: a log-softmax of the softmax.
    Frames probabilities = standard;
    for (auto& frame : probabilities) {
        for (float& value : frame) value = std::exp(value);
    }
    const Frames ofProbabilities = CtcKeywordSpotter::applyLogSoftmax(probabilities, kBlank, 1.0f, 0.0f);

    const struct {
        std::string mel;
        std::string encoder;
        Frames expected;
    } cases[] = {
        {"MelRank2Audio", "", standard},
        {"MelFloat16Audio", "", standard},
        // The features' third dimension (1500 mel frames) wins over "mel_length" (320).
        {"MelRank4Features", "EncoderFramesFromLengthRank4", standard},
        // Without "mel_length", the features' last dimension.
        {"MelWithoutLength", "EncoderFramesFromLength", standard},
        // "mel_length" 320 gives 40 encoder frames, of which 9 cover the audio.
        {"", "EncoderFramesFromLength", Frames(standard.begin(), standard.begin() + 9)},
        {"", "EncoderBothOutputs", standard},
        {"", "EncoderVocabularyFirst", standard},
        {"", "EncoderCtcHeadOutput", ofProbabilities},
    };
    for (const auto& c : cases) {
        const std::string name = c.mel + " " + c.encoder;
        const auto pass = spotterWith(c.mel, c.encoder).computeWithStagedModels(audio);
        expectFramesNear(pass.logProbs, c.expected, 1e-5f, name);
        EXPECT_EQ(pass.totalFrames, static_cast<int>(c.expected.size())) << name;
    }
}

TEST(CtcKeywordSpotter, ModelsWithoutWhatTheSpotterNeedsFailWithTheirText) {
    const std::vector<float> audio = scriptedWords();
    const struct {
        std::string mel;
        std::string encoder;
        std::string error;
    } cases[] = {
        {"MelWithoutFeatures", "", "Missing melspectrogram_features from CTC MelSpectrogram model"},
        {"MelZeroLength", "", "Invalid mel_length for CTC encoder input"},
        {"", "EncoderWithoutCtc",
         "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)"},
        {"", "EncoderRank2Output", "Unexpected CTC output rank: [188, 41]"},
    };
    for (const auto& c : cases) {
        const CtcKeywordSpotter spotter = spotterWith(c.mel, c.encoder);
        EXPECT_EQ(failureText([&] { (void)spotter.spotKeywordsWithLogProbs(audio, CustomVocabularyContext{}); }),
                  "ASR processing failed: " + c.error);
    }
}

TEST(CtcKeywordSpotter, DetectsATermWhereItsLastTokenWasRead) {
    const std::vector<float> audio = scriptedWords();
    const CustomVocabularyTerm spoken = termWithCtcTokens("five six seven", {5, 6, 7});
    const CustomVocabularyTerm silent = termWithCtcTokens("twenty", {20, 21});
    const CustomVocabularyTerm recogniserTokens("five six", std::nullopt, std::nullopt, std::vector<int>{5, 6});
    const CtcKeywordSpotter spotter = standardSpotter();

    const auto result = spotter.spotKeywordsWithLogProbs(audio, vocabularyOf({spoken, silent, recogniserTokens}));
    const double frameDuration = 51200.0 / 41 / 16000;
    EXPECT_EQ(result.totalFrames, 41);
    EXPECT_DOUBLE_EQ(result.frameDuration, frameDuration);
    EXPECT_EQ(result.logProbs, spotter.computeWithStagedModels(audio).logProbs);
    ASSERT_EQ(result.detections.size(), 2u);

    const KeywordDetection& first = result.detections[0];
    EXPECT_EQ(first.term, spoken);
    EXPECT_EQ(first.startFrame, 12);
    EXPECT_EQ(first.endFrame, 13);
    EXPECT_EQ(first.totalFrames, 41);
    EXPECT_DOUBLE_EQ(first.startTime, 12 * frameDuration);
    EXPECT_DOUBLE_EQ(first.endTime, 13 * frameDuration);
    EXPECT_GT(first.score, -0.01f);
    EXPECT_LE(first.score, 0.0f);

    EXPECT_EQ(result.detections[1].term, recogniserTokens);
    EXPECT_EQ(result.detections[1].startFrame, 11);
}

TEST(CtcKeywordSpotter, RelaxesTheMinimumScoreForLongTerms) {
    const CtcKeywordSpotter spotter = standardSpotter();
    const struct {
        std::optional<float> minScore;
        int tokens;
        float everyScore;
        bool detected;
    } cases[] = {
        {std::nullopt, 2, -15.0f, true},  {std::nullopt, 2, -15.5f, false}, {std::nullopt, 6, -15.0f, true},
        {std::nullopt, 6, -15.5f, false}, {-10.0f, 5, -12.0f, true},        {-10.0f, 5, -12.5f, false},
        {-10.0f, 2, -10.0f, true},        {-10.0f, 2, -10.5f, false},       {-10.0f, 3, -10.5f, false},
    };
    for (const auto& c : cases) {
        // Every token scores the same on every frame, so the term's score is that value.
        const Frames matrix(8, std::vector<float>(3, c.everyScore));
        const auto term = termWithCtcTokens("term", std::vector<int>(static_cast<std::size_t>(c.tokens), 1));
        const auto result = spotter.spotKeywordsFromLogProbs(matrix, 0.5, vocabularyOf({term}), c.minScore);
        ASSERT_EQ(result.detections.size(), c.detected ? 1u : 0u)
            << c.tokens << " tokens at " << c.everyScore << " with " << c.minScore.value_or(0);
        if (c.detected) {
            const KeywordDetection& detection = result.detections[0];
            EXPECT_EQ(detection.score, c.everyScore);
            EXPECT_EQ(detection.totalFrames, 8);
            EXPECT_EQ(detection.endFrame, detection.startFrame + 1);
            EXPECT_DOUBLE_EQ(detection.startTime, detection.startFrame * 0.5);
        }
        EXPECT_EQ(result.logProbs, matrix);
        EXPECT_EQ(result.totalFrames, 8);
    }
}

TEST(CtcKeywordSpotter, SkipsShortTermsAndTermsWithoutTokens) {
    const CtcKeywordSpotter spotter = standardSpotter();
    const Frames matrix(4, std::vector<float>(3, -1.0f));
    const CustomVocabularyTerm twoLetters = termWithCtcTokens("ab", {1});
    // Two characters, four bytes: e and a combining acute accent, then a.
    const CustomVocabularyTerm twoCharacters = termWithCtcTokens("e\u0301a", {1});
    const CustomVocabularyTerm threeCharacters = termWithCtcTokens("e\u0301ab", {1});
    const CustomVocabularyTerm noTokens("abc");
    const CustomVocabularyTerm emptyCtcTokens("abd", std::nullopt, std::nullopt, std::vector<int>{1},
                                              std::vector<int>{});
    const CustomVocabularyTerm recogniserTokens("abe", std::nullopt, std::nullopt, std::vector<int>{1});
    const auto vocabulary =
        vocabularyOf({twoLetters, twoCharacters, threeCharacters, noTokens, emptyCtcTokens, recogniserTokens});

    const auto result = spotter.spotKeywordsFromLogProbs(matrix, 0.08, vocabulary);
    ASSERT_EQ(result.detections.size(), 2u);
    EXPECT_EQ(result.detections[0].term, threeCharacters);
    EXPECT_EQ(result.detections[1].term, recogniserTokens);

    EXPECT_EQ(spotter.spotKeywordsFromLogProbs({}, 0.08, vocabulary), SpotKeywordsResult{});
}

TEST(CtcKeywordSpotter, LogSoftmaxKeepsEveryFrameAndLowersOnlyTheBlank) {
    const Frames raw = {{1.0f, 2.0f, 3.0f}, {}, {1000.0f, 0.0f}};
    const Frames plain = CtcKeywordSpotter::applyLogSoftmax(raw, 1, 1.0f, 0.0f);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_TRUE(plain[1].empty());
    ASSERT_EQ(plain[0].size(), 3u);
    float total = 0;
    for (const float value : plain[0]) total += std::exp(value);
    EXPECT_NEAR(total, 1.0f, 1e-6f);
    EXPECT_NEAR(plain[0][2] - plain[0][0], 2.0f, 1e-6f);
    // Large logits stay finite.
    EXPECT_EQ(plain[2], (std::vector<float>{0.0f, -1000.0f}));

    const Frames cooled = CtcKeywordSpotter::applyLogSoftmax(raw, 1, 2.0f, 0.0f);
    EXPECT_NEAR(cooled[0][2] - cooled[0][0], 1.0f, 1e-6f);

    const Frames biased = CtcKeywordSpotter::applyLogSoftmax(raw, 1, 1.0f, 2.0f);
    EXPECT_EQ(biased[0], (std::vector<float>{plain[0][0], plain[0][1] - 2.0f, plain[0][2]}));
    EXPECT_EQ(biased[2], (std::vector<float>{0.0f, -1002.0f}));
    EXPECT_TRUE(biased[1].empty());
    // A blank beyond the frame changes nothing.
    EXPECT_EQ(CtcKeywordSpotter::applyLogSoftmax(raw, 3, 1.0f, 2.0f), plain);
}
