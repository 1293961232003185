// Speech segments from chunk probabilities: thresholds, minimum speech and
// silence, the split of over-long speech, padding, and the configuration's
// checked initialiser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Sonavex/vad/VadManager.h"
#include "tests/Sonavex/vad/VadTestSupport.h"

using namespace sonavex;
using namespace vadtest;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A segment given in samples.
VadSegment samples(std::int64_t start, std::int64_t end) {
    return {static_cast<double>(start) / 16000.0, static_cast<double>(end) / 16000.0};
}

std::vector<float> repeated(float value, std::size_t count) {
    return std::vector<float>(count, value);
}

struct SegmentationCase {
    const char* name;
    std::vector<float> probabilities;
    std::int64_t totalSamples;
    VadSegmentationConfig config;
    std::vector<VadSegment> expected;
    float defaultThreshold = 0.85f;
};

VadSegmentationConfig with(void (*change)(VadSegmentationConfig&)) {
    VadSegmentationConfig config;
    change(config);
    return config;
}

}  // namespace

TEST(VadSegmentation, TurnsProbabilitiesIntoPaddedSegments) {
    const std::vector<SegmentationCase> cases = {
        {"short speech padded on both sides",
         {0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
         7 * 4096,
         {},
         {samples(2496, 9792)}},
        {"one chunk, long enough", {0.9f}, 3000, {}, {samples(0, 3000)}},
        {"one chunk, too short", {0.9f}, 2000, {}, {}},
        {"nothing reaches the entry threshold", repeated(0.84f, 10), 10 * 4096, {}, {}},
        {"continuous speech is cut hard at chunk 53",
         repeated(0.9f, 60),
         60 * 4096,
         {},
         {samples(0, 53 * 4096 + 1600), samples(54 * 4096 - 1600, 60 * 4096)}},
        {"explicit exit 0.5 makes the entry 0.65",
         {0.64f, 0.66f, 0.55f, 0.55f, 0.55f, 0.49f, 0.1f, 0.1f, 0.1f, 0.1f},
         10 * 4096,
         with([](VadSegmentationConfig& c) { c.negativeThreshold = 0.5f; }),
         {samples(4096 - 1600, 20480 + 1600)}},
        {"explicit exit 0.9 makes the entry 1.0",
         {0.99f, 0.99f, 1.0f, 1.0f},
         4 * 4096,
         with([](VadSegmentationConfig& c) { c.negativeThreshold = 0.9f; }),
         {samples(8192 - 1600, 4 * 4096)}},
        {"default threshold 0.1 gives exit 0.01",
         {0.1f, 0.02f, 0.02f, 0.02f, 0.005f, 0.005f, 0.005f, 0.005f},
         8 * 4096,
         {},
         {samples(0, 16384 + 1600)},
         0.1f},
        {"a chunk between the thresholds keeps the silence pending",
         {0.9f, 0.5f, 0.8f, 0.8f, 0.6f},
         5 * 4096,
         {},
         {samples(0, 4096 + 1600)}},
        {"the end test runs only below the exit threshold",
         {0.9f, 0.5f, 0.8f, 0.8f, 0.8f},
         5 * 4096,
         {},
         {samples(0, 5 * 4096)}},
        {"padding 0.2 s makes ranges 4096 apart touch",
         {0.9f, 0.9f, 0.1f, 0.9f, 0.9f},
         5 * 4096,
         with([](VadSegmentationConfig& c) {
             c.minSilenceDuration = 0;
             c.speechPadding = 0.2;
         }),
         {samples(0, 10240), samples(10240, 20480)}},
        {"default padding on both sides of a 4096 gap",
         {0.9f, 0.9f, 0.1f, 0.9f, 0.9f},
         5 * 4096,
         with([](VadSegmentationConfig& c) { c.minSilenceDuration = 0; }),
         {samples(0, 8192 + 1600), samples(12288 - 1600, 20480)}},
        {"over-long speech splits at a deep silence, then hard",
         {0.9f, 0.9f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f},
         9 * 4096,
         with([](VadSegmentationConfig& c) { c.maxSpeechDuration = 1.25; }),
         {samples(0, 9792), samples(10688, 30272), samples(31168, 36864)}},
        {"a split whose silence reaches the current chunk starts nothing there",
         {0.9f, 0.9f, 0.2f, 0.9f, 0.9f},
         5 * 4096,
         with([](VadSegmentationConfig& c) { c.maxSpeechDuration = 1.0; }),
         {samples(0, 8192 + 1600), samples(16384 - 1600, 5 * 4096)}},
        {"no deep silence: the longest one",
         {0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f},
         8 * 4096,
         with([](VadSegmentationConfig& c) { c.maxSpeechDuration = 2.0; }),
         {samples(0, 5696), samples(10688, 32768)}},
        {"no deep silence: the last one",
         {0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f},
         8 * 4096,
         with([](VadSegmentationConfig& c) {
             c.maxSpeechDuration = 2.0;
             c.useMaxPossibleSilenceAtMaxSpeech = false;
         }),
         {samples(0, 17984), samples(18880, 32768)}},
        // Two silences of one chunk each: the earlier one is cut at, so speech
        // resumes after it, not after the later one.
        {"equally long deep silences: the earliest",
         {0.9f, 0.2f, 0.9f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f},
         8 * 4096,
         with([](VadSegmentationConfig& c) { c.maxSpeechDuration = 2.0; }),
         {samples(0, 5696), samples(6592, 32768)}},
        {"equally long shallow silences: the earliest",
         {0.9f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f, 0.9f},
         8 * 4096,
         with([](VadSegmentationConfig& c) { c.maxSpeechDuration = 2.0; }),
         {samples(0, 5696), samples(6592, 32768)}},
        {"no limit with an infinite maximum",
         repeated(0.9f, 60),
         60 * 4096,
         with([](VadSegmentationConfig& c) { c.maxSpeechDuration = kInfinity; }),
         {samples(0, 60 * 4096)}},
        {"no results", {}, 4096, {}, {}},
        {"no samples", {0.9f}, 0, {}, {}},
    };
    for (const SegmentationCase& test : cases) {
        const VadManager manager(configWithThreshold(test.defaultThreshold), std::nullopt);
        const std::vector<VadResult> results = resultsWithProbabilities(test.probabilities);
        EXPECT_EQ(manager.segmentSpeech(results, test.totalSamples, test.config), test.expected) << test.name;
    }
}

TEST(VadSegmentation, FieldsChangedToAnyValueNeverBreakTheDetector) {
    const VadManager manager(VadConfig::defaultConfig(), std::nullopt);
    const std::vector<VadResult> results = resultsWithProbabilities({0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f});
    const std::vector<void (*)(VadSegmentationConfig&)> changes = {
        [](VadSegmentationConfig& c) { c.speechPadding = kNaN; },
        [](VadSegmentationConfig& c) { c.speechPadding = kInfinity; },
        [](VadSegmentationConfig& c) { c.speechPadding = -kInfinity; },
        [](VadSegmentationConfig& c) { c.speechPadding = 1e300; },
        [](VadSegmentationConfig& c) { c.minSilenceDuration = kInfinity; },
        [](VadSegmentationConfig& c) { c.minSpeechDuration = kNaN; },
        [](VadSegmentationConfig& c) { c.maxSpeechDuration = kNaN; },
        [](VadSegmentationConfig& c) { c.maxSpeechDuration = -kInfinity; },
        [](VadSegmentationConfig& c) { c.minSilenceAtMaxSpeech = 1e300; },
    };
    for (const auto change : changes) {
        const std::vector<VadSegment> segments = manager.segmentSpeech(results, 7 * 4096, with(change));
        for (const VadSegment& segment : segments) {
            EXPECT_GE(segment.startTime, 0.0);
            EXPECT_LE(segment.startTime, segment.endTime);
            EXPECT_LE(segment.endTime, 7 * 4096 / 16000.0);
        }
    }
}

TEST(VadSegmentation, SegmentAudioCopiesTheSamplesOfEachSegment) {
    VadManager manager(VadConfig::defaultConfig(), fixtureModel());
    const std::vector<float> audio = scriptedAudio({0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
    const std::vector<VadSegment> segments = manager.segmentSpeech(std::span<const float>(audio));
    ASSERT_EQ(segments, std::vector<VadSegment>{samples(2496, 9792)});
    EXPECT_NEAR(segments[0].startTime, 0.156, 1e-12);
    EXPECT_NEAR(segments[0].endTime, 0.612, 1e-12);
    EXPECT_EQ(segments[0].sampleCount(), 9792 - 2496);
    const std::vector<std::vector<float>> segmentSamples = manager.segmentSpeechAudio(audio);
    ASSERT_EQ(segmentSamples.size(), 1u);
    EXPECT_EQ(segmentSamples[0], std::vector<float>(audio.begin() + 2496, audio.begin() + 9792));
}

TEST(VadSegmentationConfig, RefusesValuesOutsideTheirRangeNamingTheField) {
    using C = VadSegmentationConfig;
    const std::vector<std::pair<std::string, std::function<C()>>> refused = {
        {"minSpeechDuration", [] { return C(-0.1); }},
        {"minSpeechDuration", [] { return C(kInfinity); }},
        {"minSilenceDuration", [] { return C(0.15, kNaN); }},
        {"maxSpeechDuration", [] { return C(0.15, 0.75, 0); }},
        {"maxSpeechDuration", [] { return C(0.15, 0.75, kNaN); }},
        {"maxSpeechDuration", [] { return C(0.15, 0.75, -kInfinity); }},
        {"speechPadding", [] { return C(0.15, 0.75, 14, kInfinity); }},
        {"silenceThresholdForSplit", [] { return C(0.15, 0.75, 14, 0.1, 1.5f); }},
        {"negativeThreshold", [] { return C(0.15, 0.75, 14, 0.1, 0.3f, -0.1f); }},
        {"negativeThreshold", [] { return C(0.15, 0.75, 14, 0.1, 0.3f, std::nanf("")); }},
        {"negativeThresholdOffset", [] { return C(0.15, 0.75, 14, 0.1, 0.3f, std::nullopt, -0.2f); }},
        {"minSilenceAtMaxSpeech", [] { return C(0.15, 0.75, 14, 0.1, 0.3f, std::nullopt, 0.15f, -1); }},
    };
    for (const auto& [field, make] : refused) {
        try {
            (void)make();
            ADD_FAILURE() << field << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(field), std::string::npos) << error.what();
        }
    }
    EXPECT_NO_THROW(C(0, 0, kInfinity, 0, 0, 0.0f, 0, 0));
    EXPECT_NO_THROW(C(0.15, 0.75, 14, 0.1, 1.0f, 1.0f));
    EXPECT_EQ(C(), C::defaultConfig());
}

TEST(VadSegmentationConfig, EffectiveNegativeThresholdPrefersTheExplicitValueAndNeverDropsBelowOneHundredth) {
    VadSegmentationConfig config;
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.85f), 0.7f);
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.1f), 0.01f);
    config.negativeThreshold = 0.4f;
    EXPECT_FLOAT_EQ(config.effectiveNegativeThreshold(0.85f), 0.4f);
}
