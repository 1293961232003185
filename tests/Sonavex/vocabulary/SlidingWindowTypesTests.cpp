#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Sonavex/vocabulary/SlidingWindowAsrConfig.h"
#include "Sonavex/vocabulary/SlidingWindowAsrError.h"
#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"
#include "Sonavex/vocabulary/SlidingWindowTranscriptionUpdate.h"

using namespace sonavex;

namespace {

using Fields = std::array<double, 6>;

Fields fieldsOf(const SlidingWindowAsrConfig& c) {
    return {c.chunkSeconds,        c.hypothesisChunkSeconds,    c.leftContextSeconds,
            c.rightContextSeconds, c.minContextForConfirmation, c.confirmationThreshold};
}

}  // namespace

TEST(SlidingWindowAsrConfig, PresetsAndCustomValues) {
    struct Case {
        const char* name;
        SlidingWindowAsrConfig config;
        Fields fields;
    };
    const Case cases[] = {
        {"default", SlidingWindowAsrConfig::defaultConfig(), {15.0, 2.0, 10.0, 2.0, 10.0, 0.85}},
        {"streaming", SlidingWindowAsrConfig::streaming(), {11.0, 1.0, 2.0, 2.0, 10.0, 0.8}},
        {"custom 4.0", SlidingWindowAsrConfig::custom(4.0, 0.9), {4.0, 1.0, 10.0, 2.0, 10.0, 0.9}},
        {"custom 1.5", SlidingWindowAsrConfig::custom(1.5, 0.7), {1.5, 0.75, 10.0, 2.0, 10.0, 0.7}},
        {"reversed arguments", SlidingWindowAsrConfig(0.9, 4.0), {4.0, 1.0, 10.0, 2.0, 10.0, 0.9}},
        {"member-wise", SlidingWindowAsrConfig(10.0, 1.0, 2.0, 2.0, 10.0, 0.8), {10.0, 1.0, 2.0, 2.0, 10.0, 0.8}},
    };
    for (const Case& c : cases) EXPECT_EQ(fieldsOf(c.config), c.fields) << c.name;
    // A half that is not a number falls back to one second.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(SlidingWindowAsrConfig::custom(nan, 0.9).hypothesisChunkSeconds, 1.0);
}

TEST(SlidingWindowAsrConfig, CountsWholeSamplesAndDerivesTheBatchSettings) {
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
    EXPECT_EQ(config.chunkSamples(), 240000);
    EXPECT_EQ(config.leftContextSamples(), 160000);
    EXPECT_EQ(config.rightContextSamples(), 32000);
    config.chunkSeconds = 15.00003;
    EXPECT_EQ(config.chunkSamples(), 240000);

    const ASRConfig batch = SlidingWindowAsrConfig::custom(3.0, 0.1).asrConfig();
    EXPECT_EQ(batch, SlidingWindowAsrConfig::defaultConfig().asrConfig());
    EXPECT_EQ(batch.sampleRate, 16000);
    EXPECT_EQ(batch.encoderHiddenSize, 1024);
    EXPECT_TRUE(batch.streamingEnabled);
    EXPECT_EQ(batch.streamingThreshold, 480000);
    EXPECT_TRUE(batch.tdtConfig.includeTokenDuration);
    EXPECT_EQ(batch.tdtConfig.maxSymbolsPerStep, 10);
    EXPECT_EQ(batch.tdtConfig.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(batch.tdtConfig.blankId, 8192);
    EXPECT_EQ(batch.tdtConfig.boundarySearchFrames, 20);
    EXPECT_EQ(batch.tdtConfig.maxTokensPerChunk, 150);
    EXPECT_EQ(batch.tdtConfig.consecutiveBlankLimit, 5);
}

TEST(SlidingWindowAsrConfig, RecogniserRefusesWhatTheScheduleCannotRun) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        SlidingWindowAsrConfig config;
    };
    const Case cases[] = {
        {"chunk under one sample", {0.00005, 1.0, 2.0, 2.0, 10.0, 0.8}},
        {"zero chunk", {0.0, 1.0, 2.0, 2.0, 10.0, 0.8}},
        {"negative left context", {10.0, 1.0, -1.0, 2.0, 10.0, 0.8}},
        {"infinite right context", {10.0, 1.0, 2.0, inf, 10.0, 0.8}},
        {"chunk not a number", {nan, 1.0, 2.0, 2.0, 10.0, 0.8}},
        {"negative minimum context", {10.0, 1.0, 2.0, 2.0, -1.0, 0.8}},
        {"chunk beyond 64-bit samples", {1e16, 1.0, 2.0, 2.0, 10.0, 0.8}},
        {"window beyond 64-bit samples", {2e14, 1.0, 2e14, 2e14, 10.0, 0.8}},
    };
    for (const Case& c : cases) {
        try {
            SlidingWindowAsrManager manager(c.config);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const SlidingWindowAsrError& error) {
            EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration) << c.name;
            EXPECT_TRUE(std::string(error.what()).starts_with("Invalid configuration: ")) << c.name;
        }
    }
    EXPECT_NO_THROW(SlidingWindowAsrManager(SlidingWindowAsrConfig(0.001, 1.0, 0.0, 0.0, 0.0, 0.0)));
}

TEST(SlidingWindowTranscriptionUpdate, TokensFollowTheTimingsOnly) {
    SlidingWindowTranscriptionUpdate update{"hi", true, 0.9f, {}, {5, 6}, {}};
    EXPECT_TRUE(update.tokens().empty());
    update.tokenTimings = {{" hel", 5, 0.0, 0.08, 0.9f}, {"lo", 6, 0.08, 0.16, 0.9f}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{" hel", "lo"}));
}

TEST(SlidingWindowAsrError, DescriptionsReadAsTheRecogniserReportsThem) {
    const std::runtime_error cause("disk gone");
    struct Case {
        SlidingWindowAsrError error;
        SlidingWindowAsrError::Kind kind;
        const char* text;
    };
    using Kind = SlidingWindowAsrError::Kind;
    const Case cases[] = {
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), Kind::streamAlreadyExists,
         "A stream already exists for source: system"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(cause), Kind::audioBufferProcessingFailed,
         "Audio buffer processing failed: disk gone"},
        {SlidingWindowAsrError::audioConversionFailed(cause), Kind::audioConversionFailed,
         "Audio conversion failed: disk gone"},
        {SlidingWindowAsrError::modelProcessingFailed(cause), Kind::modelProcessingFailed,
         "Model processing failed: disk gone"},
        {SlidingWindowAsrError::invalidConfiguration("bad"), Kind::invalidConfiguration, "Invalid configuration: bad"},
        {SlidingWindowAsrError::modelsNotLoaded(), Kind::modelsNotLoaded, "ASR models have not been loaded"},
        {SlidingWindowAsrError::bufferOverflow(), Kind::bufferOverflow, "Audio buffer overflow occurred"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_STREQ(c.error.what(), c.text);
    }
    EXPECT_EQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::microphone).source(), AudioSource::microphone);
}
