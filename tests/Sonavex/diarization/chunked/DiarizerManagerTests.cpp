// The chunked diarizer on scripted recordings: the fixture models read each
// frame's winning powerset class and voice from the audio, so every test
// knows its segments and speakers to the frame.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

#include "Sonavex/diarization/chunked/DiarizerManager.h"
#include "Sonavex/diarization/chunked/Speaker.h"
#include "Sonavex/shared/DiarizerError.h"
#include "tests/Sonavex/diarization/chunked/DiarizerTestSupport.h"

using namespace sonavex;
using namespace diarizertest;

namespace {

constexpr int kSampleRate = 16000;
constexpr int kOverlapVoice = 3;  // heard only where two speakers talk at once

// Frames [first, end) of the chunk starting at chunkStart.
struct SpeakerRun {
    std::int64_t chunkStart;
    std::int64_t first;
    std::int64_t end;
    int powersetClass;
    int voice;
};

std::vector<float> recording(std::size_t sampleCount, const std::vector<SpeakerRun>& runs) {
    std::vector<float> samples(sampleCount, 0.0f);
    for (const SpeakerRun& run : runs)
        Script{samples, run.chunkStart}.speak(run.first, run.end, run.powersetClass, run.voice);
    return samples;
}

struct ExpectedSegment {
    std::string speakerId;
    double chunkOffset;
    std::int64_t startFrame;
    std::int64_t endFrame;
    float qualityScore;
};

void expectSegments(const std::vector<TimedSpeakerSegment>& segments, const std::vector<ExpectedSegment>& expected) {
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_EQ(segments[i].speakerId, expected[i].speakerId);
        EXPECT_EQ(segments[i].startTimeSeconds, frameTime(expected[i].chunkOffset, expected[i].startFrame));
        EXPECT_EQ(segments[i].endTimeSeconds, frameTime(expected[i].chunkOffset, expected[i].endFrame));
        EXPECT_NEAR(segments[i].qualityScore, expected[i].qualityScore, 1e-5);
        ASSERT_EQ(segments[i].embedding.size(), 256u);
        EXPECT_EQ(segments[i].embedding[kOverlapVoice], 0.0f);
    }
}

std::unique_ptr<DiarizerManager> initializedManager(DiarizerConfig config = DiarizerConfig::defaultConfig(),
                                                    const std::string& variant = "diarizer") {
    auto manager = std::make_unique<DiarizerManager>(config);
    manager->initialize(fixtureModels(variant, variant));
    return manager;
}

void expectFailure(const std::function<void()>& call, DiarizerError::Kind kind, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "expected \"" << text << "\"";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(std::string(error.what()), text);
    }
}

// Three voices over 25 s: chunks at 0, 10 and 20 s, the last holding 5 s of
// audio and 5 s of padding. Each voice moves between local speakers.
std::vector<float> threeVoices() {
    return recording(400000, {{0, 0, 200, speaker0, 1},
                              {0, 250, 450, speaker1, 2},
                              {0, 480, frameCount, speaker2, 4},
                              {160000, 0, 150, speaker0, 2},
                              {160000, 200, 400, speaker1, 4},
                              {160000, 420, 560, speaker2, 1},
                              {320000, 10, 150, speaker0, 4},
                              {320000, 160, 290, speaker2, 1}});
}

std::vector<ExpectedSegment> threeVoiceSegments(double atTime) {
    return {
        {"1", atTime, 0, 200, 0.4f},        {"2", atTime, 250, 450, 0.4f},      {"3", atTime, 480, frameCount, 0.218f},
        {"2", atTime + 10, 0, 150, 0.3f},   {"3", atTime + 10, 200, 400, 0.4f}, {"1", atTime + 10, 420, 560, 0.28f},
        {"3", atTime + 20, 10, 150, 0.28f}, {"1", atTime + 20, 160, 290, 0.26f}};
}

}  // namespace

TEST(DiarizerManager, ThreeVoicesKeepTheirIdentitiesAcrossChunksAndCalls) {
    const auto manager = initializedManager();
    const std::vector<float> samples = threeVoices();

    const DiarizationResult first = manager->performCompleteDiarization(samples, kSampleRate);
    expectSegments(first.segments, threeVoiceSegments(0));
    EXPECT_FALSE(first.speakerDatabase.has_value());
    EXPECT_FALSE(first.timings.has_value());
    EXPECT_NEAR(first.segments[0].embedding[1], 4.0f, 1e-4);  // as the model gave it, not normalised

    const DiarizationResult second = manager->performCompleteDiarization(samples, kSampleRate, 100);
    expectSegments(second.segments, threeVoiceSegments(100));
    EXPECT_EQ(manager->speakerManager().speakerCount(), 3u);
}

TEST(DiarizerManager, DebugModeAddsTheSpeakerDatabaseAndTheStageTimings) {
    DiarizerConfig config;
    config.debugMode = true;
    const auto manager = initializedManager(config);
    const DiarizationResult result = manager->performCompleteDiarization(threeVoices(), kSampleRate);

    ASSERT_TRUE(result.speakerDatabase.has_value());
    ASSERT_EQ(result.speakerDatabase->size(), 3u);
    for (const auto& [id, voice] : std::vector<std::pair<std::string, std::size_t>>{{"1", 1}, {"2", 2}, {"3", 4}})
        EXPECT_NEAR(result.speakerDatabase->at(id).at(voice), 1.0f, 1e-6) << id;
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_GT(result.timings->modelCompilationSeconds, 0.0);
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_GT(result.timings->segmentationSeconds, 0.0);
    EXPECT_GT(result.timings->embeddingExtractionSeconds, 0.0);
    EXPECT_GT(result.timings->speakerClusteringSeconds, 0.0);
    EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                                result.timings->embeddingExtractionSeconds +
                                                                result.timings->speakerClusteringSeconds);

    // No samples: no chunk, the earlier speakers still listed, no stage time.
    const DiarizationResult empty = manager->performCompleteDiarization({}, kSampleRate);
    EXPECT_TRUE(empty.segments.empty());
    EXPECT_EQ(empty.speakerDatabase->size(), 3u);
    EXPECT_EQ(empty.timings->segmentationSeconds, 0.0);
    EXPECT_EQ(empty.timings->embeddingExtractionSeconds, 0.0);
    EXPECT_EQ(empty.timings->speakerClusteringSeconds, 0.0);
    EXPECT_EQ(empty.timings->modelCompilationSeconds, result.timings->modelCompilationSeconds);
    EXPECT_LT(empty.timings->postProcessingSeconds, 0.01);
}

TEST(DiarizerManager, ChunksStartWhereTheirSettingsPutThem) {
    struct Case {
        float chunkDuration;
        float chunkOverlap;
        int sampleRate;
        std::vector<SpeakerRun> runs;
        std::vector<double> offsets;  // of the segments, in result order
    };
    constexpr double atTime = 5;
    const std::vector<Case> cases = {
        {10,
         0,
         16000,
         {{0, 0, 100, speaker0, 1}, {160000, 0, 100, speaker0, 1}, {320000, 0, 100, speaker0, 1}},
         {5, 15, 25}},
        // Overlapping chunks keep both chunks' segments, out of time order.
        {10,
         2,
         16000,
         {{0, 0, 100, speaker0, 1},
          {0, 480, 580, speaker0, 1},
          {128000, 0, 100, speaker0, 1},
          {256000, 0, 100, speaker0, 1},
          {384000, 0, 100, speaker0, 1}},
         {5, 5 + 480 * frameSeconds, 13, 21, 29}},
        {10.5f,
         0,
         8000,
         {{0, 0, 100, speaker0, 1}, {88000, 0, 100, speaker0, 1}, {176000, 0, 100, speaker0, 1}},
         {5, 16, 27}},
        {10.4f,
         0,
         8000,
         {{0, 0, 100, speaker0, 1}, {80000, 0, 100, speaker0, 1}, {160000, 0, 100, speaker0, 1}},
         {5, 15, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chunkDuration) + " s, overlap " + std::to_string(c.chunkOverlap));
        DiarizerConfig config;
        config.chunkDuration = c.chunkDuration;
        config.chunkOverlap = c.chunkOverlap;
        const auto manager = initializedManager(config);
        const std::vector<float> samples = recording(static_cast<std::size_t>(25 * c.sampleRate), c.runs);
        const DiarizationResult result = manager->performCompleteDiarization(samples, c.sampleRate, atTime);
        ASSERT_EQ(result.segments.size(), c.offsets.size());
        for (std::size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_NEAR(result.segments[i].startTimeSeconds, c.offsets[i], 1e-5) << "segment " << i;
    }
}

TEST(DiarizerManager, TheChunkRulesDecideWhichLocalSpeakersGetSegments) {
    struct Case {
        std::string name;
        float minSpeechDuration;
        std::vector<SpeakerRun> runs;
        std::vector<ExpectedSegment> expected;
    };
    const std::vector<Case> cases = {
        {"activity of exactly ten frames is not assigned",
         0.1f,
         {{0, 0, 10, speaker0, 1}, {0, 100, 111, speaker1, 2}},
         {{"1", 0, 100, 111, 0.022f}}},
        {"overlapped frames count as activity but stay out of the masks",
         1.0f,
         {{0, 0, 100, speaker0, 1}, {0, 100, 130, speakers01, kOverlapVoice}, {0, 130, 230, speaker1, 2}},
         {{"1", 0, 0, 130, 0.2f}, {"2", 0, 100, 230, 0.2f}}},
        {"five clean frames of thirty give no embedding",
         1.0f,
         {{0, 0, 100, speaker0, 1}, {0, 100, 125, speakers01, kOverlapVoice}, {0, 125, 130, speaker1, 2}},
         {{"1", 0, 0, 125, 0.2f}}},
        {"a run of 59 frames is too short",
         1.0f,
         {{0, 0, 100, speaker0, 1}, {0, 200, 259, speaker0, 1}},
         {{"1", 0, 0, 100, 1.59f * 0.318f}}},
        {"a run of 60 frames is kept",
         1.0f,
         {{0, 0, 100, speaker0, 1}, {0, 200, 260, speaker0, 1}},
         {{"1", 0, 0, 100, 1.6f * 0.32f}, {"1", 0, 200, 260, 160.0f / 60.0f * 0.32f}}},
        {"two runs share the activity",
         1.0f,
         {{0, 0, 100, speaker0, 1}, {0, 200, 300, speaker0, 1}},
         {{"1", 0, 0, 100, 2 * 0.4f}, {"1", 0, 200, 300, 2 * 0.4f}}},
        {"segments sorted by start, speaker order among equal starts",
         1.0f,
         {{0, 0, 100, speaker1, 2},
          {0, 200, 300, speakers02, kOverlapVoice},
          {0, 300, 400, speaker0, 1},
          {0, 400, 500, speaker2, 5}},
         {{"2", 0, 0, 100, 0.2f}, {"1", 0, 200, 400, 0.2f}, {"3", 0, 200, 300, 0.4f}, {"3", 0, 400, 500, 0.4f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiarizerConfig config;
        config.minSpeechDuration = c.minSpeechDuration;
        const auto manager = initializedManager(config);
        expectSegments(manager->performCompleteDiarization(recording(chunkSamples, c.runs), kSampleRate).segments,
                       c.expected);
    }
}

TEST(DiarizerManager, TimedSegmentsUseTheLowerThresholdWhileAnotherSpeakerTalks) {
    SegmentationProcessor::FrameValues values(1, std::vector<std::vector<float>>(300, {0, 0, 0}));
    for (std::size_t frame = 0; frame < 100; ++frame) values[0][frame] = {0.2f, 0.5f, 0};
    for (std::size_t frame = 100; frame < 200; ++frame) values[0][frame] = {0.2f, 0.3f, 0};
    for (std::size_t frame = 200; frame < 300; ++frame) values[0][frame] = {0, 0, 1};
    std::vector<float> embedding(256, 0.0f);
    embedding[0] = 5.0f;

    const DiarizerManager manager;
    const auto segments =
        manager.createTimedSegments(values, 3.0, {embedding, embedding, embedding}, {"A", "B", "C"}, {100, 100, 10});
    // Speaker 1's 0.5 lowers speaker 0's threshold; 0.3 does not; 0.3 itself is
    // not above the threshold. An activity equal to the minimum passes here.
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].speakerId, "A");
    EXPECT_EQ(segments[0].endTimeSeconds, frameTime(3.0, 100));
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 0.5f);
    EXPECT_EQ(segments[1].speakerId, "B");
    EXPECT_EQ(segments[1].endTimeSeconds, frameTime(3.0, 100));
    EXPECT_EQ(segments[2].speakerId, "C");
    EXPECT_EQ(segments[2].startTimeSeconds, frameTime(3.0, 200));
    EXPECT_EQ(segments[2].endTimeSeconds, frameTime(3.0, 300));
    EXPECT_FLOAT_EQ(segments[2].qualityScore, 0.05f);
}

TEST(DiarizerManager, ChunkSettingsThatCannotRunAreRefusedBeforeAnyModelCall) {
    struct Case {
        float chunkDuration;
        float chunkOverlap;
        int sampleRate;
        std::string text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {10, 10, 16000,
         "Chunk step must be positive, got 0.0 samples (chunkDuration 10.0, chunkOverlap 10.0, sample rate 16000)"},
        {10, 12, 16000,
         "Chunk step must be positive, got -32000.0 samples (chunkDuration 10.0, chunkOverlap 12.0, sample rate "
         "16000)"},
        {0.4f, 0, 16000,
         "Chunk step must be positive, got 0.0 samples (chunkDuration 0.4, chunkOverlap 0.0, sample rate 16000)"},
        {inf, 0, 16000,
         "Chunk duration and overlap must be finite (chunkDuration inf, chunkOverlap 0.0, sample rate 16000)"},
        {10, nan, 16000,
         "Chunk duration and overlap must be finite (chunkDuration 10.0, chunkOverlap nan, sample rate 16000)"},
        {10, 0, 0, "Sample rate must be at least 1 (chunkDuration 10.0, chunkOverlap 0.0, sample rate 0)"},
        {20, 0, 16000,
         "Chunk of 320000.0 samples exceeds the segmentation model's input of 160000 samples (chunkDuration 20.0, "
         "chunkOverlap 0.0, sample rate 16000)"},
        {10, 0, 48000,
         "Chunk of 480000.0 samples exceeds the segmentation model's input of 160000 samples (chunkDuration 10.0, "
         "chunkOverlap 0.0, sample rate 48000)"},
    };
    for (const Case& c : cases) {
        DiarizerConfig config;
        config.chunkDuration = c.chunkDuration;
        config.chunkOverlap = c.chunkOverlap;
        // Any model call would fail with the models' own missing-output error.
        const auto manager = initializedManager(config, "diarizer-missing-outputs");
        const std::vector<float> samples(16000, 0.0f);
        expectFailure([&] { (void)manager->performCompleteDiarization(samples, c.sampleRate); },
                      DiarizerError::Kind::processingFailed, "Processing failed: " + c.text);
    }
}

TEST(DiarizerManager, WithoutModelsOrExtractorTheCallsFail) {
    const std::string notInitialized = "Diarization system not initialized. Call initialize() first.";
    const std::vector<float> samples = threeVoices();
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.segmentationModel(), nullptr);
    expectFailure([&] { (void)manager.performCompleteDiarization(samples); }, DiarizerError::Kind::notInitialized,
                  notInitialized);

    manager.initialize(fixtureModels());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_NE(manager.segmentationModel(), nullptr);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_NE(manager.embeddingExtractor(), nullptr);
    expectFailure([&] { (void)manager.performCompleteDiarization(samples); }, DiarizerError::Kind::notInitialized,
                  notInitialized);
    expectFailure([&] { (void)manager.extractSpeakerEmbedding(samples); }, DiarizerError::Kind::notInitialized,
                  notInitialized);

    manager.initialize(fixtureModels());
    manager.setEmbeddingExtractor(nullptr);
    expectFailure([&] { (void)manager.performCompleteDiarization(samples); }, DiarizerError::Kind::notInitialized,
                  notInitialized);
    EXPECT_EQ(manager.speakerManager().speakerCount(), 0u);
}

TEST(DiarizerManager, ASegmentationModelWithoutSegmentsFailsTheCall) {
    const auto manager = initializedManager(DiarizerConfig::defaultConfig(), "diarizer-missing-outputs");
    const std::vector<float> samples = threeVoices();
    expectFailure([&] { (void)manager->performCompleteDiarization(samples); }, DiarizerError::Kind::processingFailed,
                  "Processing failed: Missing segments output from segmentation model");
    expectFailure([&] { (void)manager->extractSpeakerEmbedding(samples); }, DiarizerError::Kind::processingFailed,
                  "Processing failed: Cannot determine segmentation frame count from model output shape");
}

TEST(DiarizerManager, ExtractsOneEmbeddingForTheWholeAudio) {
    const auto manager = initializedManager();
    const std::vector<float> samples = recording(chunkSamples, {{0, 0, 100, speaker0, 5}, {0, 300, 350, speaker1, 6}});
    const std::vector<float> embedding = manager->extractSpeakerEmbedding(samples);
    ASSERT_EQ(embedding.size(), 256u);
    EXPECT_NEAR(embedding[5], 2.0f, 1e-4);
    EXPECT_NEAR(embedding[6], 1.0f, 1e-4);
    EXPECT_EQ(manager->speakerManager().speakerCount(), 0u);
}

TEST(DiarizerManager, KnownSpeakersAreRecognisedByTheirVoice) {
    const auto manager = initializedManager();
    std::vector<float> alice(256, 0.0f);
    alice[2] = 1.0f;
    manager->initializeKnownSpeakers({std::make_shared<Speaker>("alice", "Alice", alice, 30.0f)});
    const auto result =
        manager->performCompleteDiarization(recording(chunkSamples, {{0, 0, 100, speaker1, 2}}), kSampleRate);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "alice");
}
