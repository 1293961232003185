// Configuration defaults, result JSON, error texts, metrics summary and the
// progress emitter's sessions.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Sonavex/asr/ASRConfig.h"
#include "Sonavex/asr/ASRConstants.h"
#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/ASRResult.h"
#include "Sonavex/asr/ProgressEmitter.h"

using namespace sonavex;

namespace {
ASRResult makeResult(std::string text, float confidence, double duration, double processingTime) {
    ASRResult result;
    result.text = std::move(text);
    result.confidence = confidence;
    result.duration = duration;
    result.processingTime = processingTime;
    return result;
}
}  // namespace

TEST(ASRConfig, DefaultHoldsTheDecodingSettings) {
    const ASRConfig& config = ASRConfig::defaultConfig();
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.encoderHiddenSize, 1024);
    EXPECT_TRUE(config.streamingEnabled);
    EXPECT_EQ(config.streamingThreshold, 480000);
    const TdtConfig expected{true, 10, {0, 1, 2, 3, 4}, 8192, 20, 150, 5};
    EXPECT_EQ(config.tdtConfig, expected);
}

TEST(ASRConstants, EncoderFramesRoundUp) {
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(0), 0);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(240000), 188);
}

TEST(ASRResult, RealTimeFactorNeverFails) {
    ASRResult result = makeResult("", 0, 10, 0.5);
    EXPECT_FLOAT_EQ(result.rtfx(), 20.0f);
    result.processingTime = 0;
    EXPECT_TRUE(std::isinf(result.rtfx()));
    result.duration = 0;
    EXPECT_TRUE(std::isnan(result.rtfx()));
}

TEST(ASRResult, EncodesOnlyPresentOptionalFields) {
    const ASRResult bare = makeResult("hi", 0.5f, 1, 0.25);
    const nlohmann::json json = bare;
    EXPECT_EQ(json.size(), 4u);
    for (const char* key : {"text", "confidence", "duration", "processingTime"}) EXPECT_TRUE(json.contains(key));
    EXPECT_EQ(json.get<ASRResult>(), bare);

    ASRResult full = bare;
    full.tokenTimings = std::vector<TokenTiming>{{" w1", 1, 0.0, 0.08, 0.9f}};
    full.performanceMetrics = ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 10, 256, 45};
    full.ctcDetectedTerms = std::vector<std::string>{"Wrenly"};
    full.ctcAppliedTerms = std::vector<std::string>{};
    EXPECT_EQ(nlohmann::json(full).get<ASRResult>(), full);

    nlohmann::json withNulls = json;
    withNulls["tokenTimings"] = nullptr;
    withNulls["unknown"] = 3;
    EXPECT_EQ(withNulls.get<ASRResult>(), bare);
}

TEST(ASRResult, DecodingFailsOnMissingOrMistypedKeys) {
    nlohmann::json timing = TokenTiming{"a", 1, 0, 0.08, 1};
    timing.erase("confidence");
    EXPECT_THROW((void)timing.get<TokenTiming>(), nlohmann::json::exception);
    nlohmann::json result = makeResult("x", 0, 0, 0);
    result["text"] = 5;
    EXPECT_THROW((void)result.get<ASRResult>(), nlohmann::json::exception);
    // Values the JSON library would otherwise convert: a Boolean for a number,
    // a fraction for an identifier.
    for (const auto& [key, value] : std::vector<std::pair<const char*, nlohmann::json>>{
             {"confidence", true}, {"startTime", "0"}, {"tokenId", 1.5}}) {
        nlohmann::json mistyped = TokenTiming{"a", 1, 0, 0.08, 1};
        mistyped[key] = value;
        EXPECT_THROW((void)mistyped.get<TokenTiming>(), nlohmann::json::exception) << key;
    }
    nlohmann::json wholeFloat = TokenTiming{"a", 1, 0, 0.08, 1};
    wholeFloat["tokenId"] = 7.0;
    EXPECT_EQ(wholeFloat.get<TokenTiming>().tokenId, 7);
    result = makeResult("x", 0, 0, 0);
    result["duration"] = false;
    EXPECT_THROW((void)result.get<ASRResult>(), nlohmann::json::exception);
    nlohmann::json metrics = ASRPerformanceMetrics{};
    EXPECT_EQ(metrics.size(), 6u);
    metrics["gpuUtilization"] = true;
    EXPECT_THROW((void)metrics.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
    metrics.erase("gpuUtilization");
    metrics.erase("rtfx");
    EXPECT_THROW((void)metrics.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
}

TEST(ASRResult, WithRescoringReplacesTextAndTermsOnly) {
    ASRResult result = makeResult("old", 0.7f, 2, 1);
    result.tokenTimings = std::vector<TokenTiming>{{"a", 1, 0, 0.08, 0.7f}};
    result.performanceMetrics = ASRPerformanceMetrics{};
    result.ctcAppliedTerms = std::vector<std::string>{"x"};
    const ASRResult rescored = result.withRescoring("new", std::vector<std::string>{"term"}, std::nullopt);
    EXPECT_EQ(rescored.text, "new");
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"term"});
    EXPECT_FALSE(rescored.ctcAppliedTerms);
    EXPECT_EQ(rescored.confidence, result.confidence);
    EXPECT_EQ(rescored.tokenTimings, result.tokenTimings);
    EXPECT_EQ(rescored.performanceMetrics, result.performanceMetrics);
}

TEST(ASRError, DescriptionsAreTheUserTexts) {
    EXPECT_STREQ(ASRError::processingFailed("M").what(), "ASR processing failed: M");
    EXPECT_STREQ(ASRError::unsupportedPlatform("M").what(), "M");
    EXPECT_STREQ(ASRError::fileAccessFailed("/tmp/a.wav", "gone").what(),
                 "Failed to access audio file at /tmp/a.wav: gone");
    EXPECT_STREQ(ASRError::streamingConversionFailed("bad").what(), "Streaming audio conversion failed: bad");
    EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::invalidAudioData().what(),
                 "Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
    EXPECT_STREQ(ASRError::modelLoadFailed().what(), "Failed to load Parakeet CoreML models.");
    EXPECT_STREQ(ASRError::modelCompilationFailed().what(), "CoreML model compilation failed after recovery attempts.");
}

TEST(ASRPerformanceMetrics, SummaryLines) {
    ASRPerformanceMetrics metrics{0.1234, 0.5, 0.25, 1.0, 12.34f, 256, std::nullopt};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 0.500s\n- Decoder: 0.250s\n"
              "- Total: 1.000s\n- RTFx: 12.3x real-time\n- Peak Memory: 256.0 MB\n- GPU Utilization: N/A");
    metrics.gpuUtilization = 45;
    EXPECT_TRUE(metrics.summary().ends_with("\n- GPU Utilization: 45.0%"));
}

namespace {
std::vector<double> readAll(ProgressStream& stream) {
    std::vector<double> values;
    while (auto value = stream.next()) values.push_back(*value);
    return values;
}
}  // namespace

TEST(ProgressEmitter, SessionBeginsWithZeroClampsAndEndsWithOne) {
    ProgressEmitter emitter;
    emitter.report(0.5);  // no session: dropped
    emitter.finishSession();
    auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);
    emitter.report(1.5);
    emitter.report(-0.2);
    emitter.report(0.25);
    emitter.finishSession();
    emitter.finishSession();
    EXPECT_EQ(readAll(*stream), (std::vector<double>{0.0, 1.0, 0.0, 0.25, 1.0}));

    auto next = emitter.ensureSession();
    EXPECT_NE(next, stream);
    EXPECT_EQ(next->drainAvailable(), (std::deque<double>{0.0}));
}

TEST(ProgressEmitter, FailedSessionEndsTheReaderWithTheError) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.3);
    emitter.failSession(std::make_exception_ptr(ASRError::invalidAudioData()));
    EXPECT_EQ(stream->next(), 0.0);
    EXPECT_EQ(stream->next(), 0.3);
    EXPECT_THROW((void)stream->next(), ASRError);
    EXPECT_FALSE(emitter.isActive());
    emitter.failSession(std::make_exception_ptr(ASRError::invalidAudioData()));  // idle: nothing to end
}
