// The embedding models' contract: input shapes settled from the models'
// descriptions, the refusals of models without the needed features, the
// FBank batch, the weights input and the embedding read-out, on the scripted
// fixture models (a frame's class is its peak level times 10; the embedding's
// first values are the weighted mean of the frames' classes).
#include <gtest/gtest.h>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/OfflineEmbeddingExtractor.h"
#include "tests/Sonavex/diarization/offline/OfflineFixtures.h"
#include "tests/Sonavex/shared/LogCapture.h"

using namespace sonavex;
using namespace offlinetest;
using platform::MLMultiArrayConstraint;
using platform::MLMultiArrayShapeConstraint;
using Shape = std::vector<std::int64_t>;

namespace {

OfflineEmbeddingExtractor makeExtractor(const std::string& fbankVariant = "", const std::string& embeddingVariant = "",
                                        OfflineDiarizerConfig config = {}) {
    return OfflineEmbeddingExtractor(offlineModel("FBank", fbankVariant), offlineModel("Embedding", embeddingVariant),
                                     PLDATransform(offlineModel("PldaRho"), {}), std::move(config));
}

MLMultiArrayConstraint declared(Shape shape) {
    MLMultiArrayConstraint constraint;
    constraint.shape = std::move(shape);
    return constraint;
}

MLMultiArrayConstraint enumerated(Shape shape, std::vector<Shape> shapes) {
    MLMultiArrayConstraint constraint = declared(std::move(shape));
    constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
    constraint.shapeConstraint.enumeratedShapes = std::move(shapes);
    return constraint;
}

MLMultiArrayConstraint ranged(Shape shape, std::vector<platform::MLSizeRange> ranges) {
    MLMultiArrayConstraint constraint = declared(std::move(shape));
    constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
    constraint.shapeConstraint.sizeRangeForDimension = std::move(ranges);
    return constraint;
}

// One window of audio whose frames f (272 samples each) have the given levels.
platform::MLMultiArray windowWithFrameLevels(const OfflineEmbeddingExtractor& extractor,
                                             const std::vector<std::pair<std::int64_t, float>>& levels) {
    const platform::MLMultiArray audio = extractor.memoryOptimizer().createAlignedArray(
        extractor.fbankInputShape(), platform::MLMultiArrayDataType::float32);
    for (const auto& [frame, level] : levels) audio.setValue(frame * 272 + 5, level);
    return audio;
}

}  // namespace

TEST(OfflineEmbeddingExtractor, ShapeRulesSettleCountsAndShapes) {
    using E = OfflineEmbeddingExtractor;
    EXPECT_EQ(E::resolveElementCount(nullptr, 7), 7);
    EXPECT_EQ(E::resolveElementCount(&static_cast<const MLMultiArrayConstraint&>(declared({})), 7), 7);
    const MLMultiArrayConstraint weights = declared({1, 589});
    const MLMultiArrayConstraint unsized = declared({1, 0, 0});
    const MLMultiArrayConstraint lastUnsized = declared({1, 40, 0});
    EXPECT_EQ(E::resolveElementCount(&weights, 9), 589);
    EXPECT_EQ(E::resolveElementCount(&unsized, 589), 589);
    EXPECT_EQ(E::resolveElementCount(&lastUnsized, 589), 40);

    struct Case {
        const char* name;
        MLMultiArrayConstraint constraint;
        Shape fallback;
        std::int64_t dimensions;
        Shape shape;
    };
    const std::vector<Case> cases = {
        {"declared", declared({1, 589}), {1, 589}, 2, {1, 589}},
        {"unsized dimensions take the fallback", declared({1, 0, 0}), {1, 1, 589}, 3, {1, 1, 589}},
        {"enumerated shapes win", enumerated({1, 589}, {{1, 1, 589}, {1, 589}}), {1, 589}, 3, {1, 1, 589}},
        {"ranges give their lower bounds", ranged({}, {{1, 1}, {3, 8}}), {1, 9}, 2, {1, 3}},
        {"a range from 0 takes the fallback", ranged({}, {{1, 1}, {0, std::nullopt}}), {1, 589}, 2, {1, 589}},
        {"a short fallback repeats its last entry", declared({0, 0, 0}), {2, 5}, 3, {2, 5, 5}},
        {"nothing declared", declared({}), {0, 4}, 0, {1, 4}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(E::dimensionHint(testCase.constraint), testCase.dimensions);
        EXPECT_EQ(E::sanitizedShape(testCase.constraint, testCase.fallback), testCase.shape);
    }
    EXPECT_EQ(E::sanitizedShape(std::span<const std::int64_t>(), {0, 3}), (Shape{1, 3}));
    EXPECT_EQ(E::sanitizedShape(Shape{2, -1}, {}), (Shape{2, 1}));
}

TEST(OfflineEmbeddingExtractor, ConstructionReadsTheModelsDescriptions) {
    LogCapture log("OfflineEmbedding");
    const OfflineEmbeddingExtractor plain = makeExtractor();
    EXPECT_EQ(plain.fbankInputShape(), (Shape{1, 1, 160000}));
    EXPECT_EQ(plain.audioSampleCount(), 160000);
    EXPECT_EQ(plain.weightInputShape(), (Shape{1, 589}));
    EXPECT_EQ(plain.weightFrameCount(), 589);
    EXPECT_EQ(plain.modelBatchLimit(), 32);
    EXPECT_TRUE(log.contains(AppLogger::Level::debug,
                             "Offline embedding configured with FBANK input audio[1\u00d71\u00d7160000] \u2192 "
                             "fbank_features; embedding consumes fbank_features + weights[1\u00d7589] (frames=589), "
                             "maxBatch=32, output=embedding"));

    const OfflineEmbeddingExtractor capped = makeExtractor("fbank-long-audio", "embedding-unsized-weights");
    EXPECT_EQ(capped.audioSampleCount(), 160000);
    EXPECT_EQ(capped.fbankInputShape(), (Shape{1, 1, 200000}));
    EXPECT_EQ(capped.weightFrameCount(), 589);
    EXPECT_EQ(capped.weightInputShape(), (Shape{1, 1, 589}));
    EXPECT_EQ(makeExtractor("", "embedding-enumerated-weights").weightInputShape(), (Shape{1, 1, 589}));

    for (const auto& [batch, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {100, 32}, {7, 7}}) {
        OfflineDiarizerConfig config;
        config.embedding.batchSize = batch;
        EXPECT_EQ(makeExtractor("", "", config).modelBatchLimit(), limit) << batch;
    }
}

TEST(OfflineEmbeddingExtractor, ModelsWithoutTheNeededFeaturesAreRefused) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"fbank-no-audio", "", "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {"fbank-no-output", "", "FBANK model missing `fbank_features` multiarray output"},
        {"", "embedding-no-features", "Embedding model missing `fbank_features` multiarray input"},
        {"", "embedding-no-weights", "Embedding model missing `weights` multiarray input"},
        {"", "embedding-no-output", "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto& [fbank, embedding, message] : cases) {
        SCOPED_TRACE(message);
        LogCapture log("OfflineEmbedding");
        try {
            (void)makeExtractor(fbank, embedding);
            ADD_FAILURE() << "constructed";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
            EXPECT_EQ(error.detail(), message);
        }
        EXPECT_TRUE(log.contains(AppLogger::Level::error, message));
    }
}

TEST(OfflineEmbeddingExtractor, TheFbankBatchKeepsTheInputOrder) {
    const OfflineEmbeddingExtractor extractor = makeExtractor();
    EXPECT_TRUE(extractor.runFbankBatch({}).empty());
    std::vector<platform::MLMultiArray> windows;
    for (int speaker = 1; speaker <= 3; ++speaker)
        windows.push_back(windowWithFrameLevels(extractor, {{10, 0.1f * static_cast<float>(speaker)}}));
    const auto features = extractor.runFbankBatch(windows);
    ASSERT_EQ(features.size(), 3u);
    for (int speaker = 1; speaker <= 3; ++speaker) {
        const platform::MLMultiArray& frames = features[static_cast<std::size_t>(speaker - 1)];
        EXPECT_EQ(frames.shape(), (Shape{1, 589, 7}));
        EXPECT_EQ(frames.value({0, 10, speaker}), 1.0) << speaker;
        EXPECT_EQ(frames.value({0, 11, 0}), 1.0);
    }
}

TEST(OfflineEmbeddingExtractor, BadFbankResultsNameWhatIsMissing) {
    using E = OfflineEmbeddingExtractor;
    const platform::MLMultiArray features({1, 589, 7}, platform::MLMultiArrayDataType::float32);
    std::vector<platform::MLDictionaryFeatureProvider> results(2);
    results[0].set("fbank_features", features);
    results[1].set("features", features);
    const auto failure = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const OfflineDiarizationError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(failure([&] { (void)E::fbankFeatures(results, 3, "fbank_features"); }),
              "Processing failed: FBANK batch produced 2 outputs for 3 inputs");
    EXPECT_EQ(failure([&] { (void)E::fbankFeatures(results, 2, "fbank_features"); }),
              "Processing failed: FBANK model missing fbank_features output at batch index 1");
    EXPECT_EQ(failure([&] { (void)E::embeddingValues(results[1], "embedding"); }),
              "Processing failed: Embedding model missing embedding output");
}

TEST(OfflineEmbeddingExtractor, WeightsAreCutToTheFrameCountOrPaddedWithZeros) {
    for (const std::string variant : {"", "embedding-unsized-weights"}) {
        SCOPED_TRACE(variant);
        const OfflineEmbeddingExtractor extractor = makeExtractor("", variant);
        const platform::MLMultiArray long_ = extractor.prepareWeightsInput(std::vector<float>(700, 1.0f));
        EXPECT_EQ(long_.shape(), extractor.weightInputShape());
        double sum = 0;
        for (std::int64_t i = 0; i < long_.count(); ++i) sum += long_.value(i);
        EXPECT_EQ(sum, 589.0);

        const platform::MLMultiArray short_ = extractor.prepareWeightsInput(std::vector<float>{0.25f, 0.5f});
        EXPECT_EQ(short_.value(0), 0.25);
        EXPECT_EQ(short_.value(1), 0.5);
        for (std::int64_t i = 2; i < short_.count(); ++i) ASSERT_EQ(short_.value(i), 0.0) << i;
    }
}

TEST(OfflineEmbeddingExtractor, TheEmbeddingIsTheWeightedVoiceOfTheMaskedFrames) {
    const OfflineEmbeddingExtractor extractor = makeExtractor();
    // Frames 0-99 speaker A (class 1), 100-199 speaker B (class 2).
    std::vector<std::pair<std::int64_t, float>> levels;
    for (std::int64_t f = 0; f < 200; ++f) levels.emplace_back(f, f < 100 ? 0.1f : 0.2f);
    const platform::MLMultiArray features = extractor.runFbankModel(windowWithFrameLevels(extractor, levels));

    std::vector<float> mask(589, 0.0f);
    std::fill(mask.begin(), mask.begin() + 100, 1.0f);
    std::fill(mask.begin() + 100, mask.begin() + 200, 0.5f);
    const std::vector<float> embedding = extractor.runEmbeddingModel(features, extractor.prepareWeightsInput(mask));
    ASSERT_EQ(embedding.size(), 256u);
    EXPECT_FLOAT_EQ(embedding[1], 100.0f / 150.0f);
    EXPECT_FLOAT_EQ(embedding[2], 50.0f / 150.0f);
    EXPECT_FLOAT_EQ(embedding[7], 150.0f);

    EXPECT_NO_THROW(extractor.performEmbeddingWarmup());
    EXPECT_NO_THROW(makeExtractor("fbank-long-audio", "embedding-unsized-weights").performEmbeddingWarmup());
}
