// The PLDA projection on the scripted PldaRho models: batches of at most 32
// in input order, length checks before any prediction, the warm-up, a
// renamed or short output, and cosine scores.
#include <gtest/gtest.h>

#include <cmath>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/PLDATransform.h"
#include "platform/foundation/CancellationError.h"
#include "tests/Sonavex/diarization/offline/OfflineFixtures.h"
#include "tests/Sonavex/shared/LogCapture.h"

using namespace sonavex;
using namespace offlinetest;

namespace {

std::vector<std::vector<float>> numberedEmbeddings(std::size_t count) {
    std::vector<std::vector<float>> embeddings;
    for (std::size_t j = 0; j < count; ++j) embeddings.push_back(embeddingWith(1, static_cast<float>(j + 1)));
    return embeddings;
}

std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace

TEST(PLDATransform, ProjectsEachEmbeddingThroughTheModel) {
    const PLDATransform transform(offlineModel("PldaRho"), {0.5, 0.25});
    std::vector<float> embedding(256);
    for (std::size_t i = 0; i < embedding.size(); ++i) embedding[i] = static_cast<float>(i) / 256.0f;

    const std::vector<double> rho = transform.transform(std::span<const float>(embedding));
    ASSERT_EQ(rho.size(), 128u);
    for (std::size_t k = 0; k < rho.size(); k += 31)
        EXPECT_FLOAT_EQ(static_cast<float>(rho[k]), 2 * embedding[k] + embedding[k + 128]) << k;
    EXPECT_EQ(transform.phiParameters(), (std::vector<double>{0.5, 0.25}));
}

TEST(PLDATransform, AnEmptyListRunsNothing) {
    LogCapture log("OfflinePLDA");
    // The warm-up of this model fails; an empty list must not even reach it.
    const PLDATransform transform(offlineModel("PldaRho", "plda-zero-fails"), {});
    EXPECT_TRUE(transform.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(PLDATransform, GoesInBatchesOfAtMost32KeepingTheOrder) {
    const PLDATransform transform(offlineModel("PldaRho", "plda-batch"), {});
    for (const std::size_t count : {33u, 64u}) {
        SCOPED_TRACE(count);
        const auto rows = transform.transform(numberedEmbeddings(count));
        ASSERT_EQ(rows.size(), count);
        for (std::size_t j = 0; j < count; ++j) {
            const double batchSize = (count == 33 && j == 32) ? 1.0 : 32.0;
            EXPECT_EQ(rows[j][0], batchSize) << j;
            EXPECT_EQ(rows[j][1], static_cast<double>(j + 1)) << j;
        }
    }
}

TEST(PLDATransform, WrongLengthsAreRefusedBeforeAnyPrediction) {
    LogCapture log("OfflinePLDA");
    // A failing warm-up would log; a refusal before it logs nothing.
    const PLDATransform transform(offlineModel("PldaRho", "plda-zero-fails"), {});
    std::vector<std::vector<float>> embeddings = numberedEmbeddings(8);
    embeddings[4].resize(255);
    try {
        (void)transform.transform(embeddings);
        FAIL() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration);
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embeddings, got 255");
    }
    const std::vector<float> single(512, 1.0f);
    EXPECT_EQ(failureText([&] { (void)transform.transform(std::span<const float>(single)); }),
              "Invalid configuration: Expected 256-dim embedding, got 512");
    EXPECT_TRUE(log.lines().empty());
}

TEST(PLDATransform, AFailingWarmUpLeavesOneDebugLineAndTheProjectionGoesOn) {
    LogCapture log("OfflinePLDA");
    const PLDATransform transform(offlineModel("PldaRho", "plda-zero-fails"), {});
    const auto rows = transform.transform(numberedEmbeddings(2));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][1], 4.0);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, AppLogger::Level::debug);
    EXPECT_TRUE(lines[0].message.starts_with("PLDA warmup skipped due to error: ")) << lines[0].message;
}

TEST(PLDATransform, AModelWithoutRhoFailsEveryNonEmptyCall) {
    LogCapture log("OfflinePLDA");
    const PLDATransform transform(offlineModel("PldaRho", "plda-renamed"), {});
    EXPECT_EQ(failureText([&] { (void)transform.transform(numberedEmbeddings(1)); }),
              "Processing failed: PldaRho model did not produce rho output");
    EXPECT_TRUE(log.lines().empty());  // the warm-up ignores outputs
}

TEST(PLDATransform, ACancelledCallEndsBeforeItsFirstBatch) {
    const PLDATransform transform(offlineModel("PldaRho"), {});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)transform.transform(numberedEmbeddings(3), stop.get_token()), platform::CancellationError);
}

TEST(PLDATransform, ScoresAreCosineSimilaritiesOfFullRhoVectors) {
    const PLDATransform transform(offlineModel("PldaRho"), {});
    std::vector<double> rho(128);
    for (std::size_t k = 0; k < rho.size(); ++k) rho[k] = std::sin(static_cast<double>(k) + 1.0);
    std::vector<double> negated = rho;
    for (double& value : negated) value = -value;
    const std::vector<double> zero(128, 0.0);
    const std::vector<double> short1(127, 1.0), short2(127, 1.0);

    EXPECT_DOUBLE_EQ(transform.score(rho, rho), 1.0);
    EXPECT_DOUBLE_EQ(transform.score(rho, negated), -1.0);
    EXPECT_EQ(transform.score(rho, zero), 0.0);
    EXPECT_EQ(transform.score(short1, short2), 0.0);
    EXPECT_EQ(transform.score(rho, short1), 0.0);
}

TEST(PLDATransform, AShortRhoIsRefusedNamingItsShape) {
    const PLDATransform transform(offlineModel("PldaRho", "plda-short"), {});
    EXPECT_EQ(failureText([&] { (void)transform.transform(numberedEmbeddings(2)); }),
              "Processing failed: PldaRho model produced rho of shape [2, 127] for 2 embeddings");
}
