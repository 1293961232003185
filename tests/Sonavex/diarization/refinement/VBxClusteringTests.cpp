#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/diarization/refinement/VBxClustering.h"
#include "tests/Sonavex/diarization/refinement/VBxReference.h"
#include "tests/Sonavex/shared/LogCapture.h"

using sonavex::OfflineDiarizerConfig;
using sonavex::SpeakerCountConstraints;
using sonavex::VBxClustering;
using sonavex::VBxOutput;

namespace {

using Matrix = std::vector<std::vector<double>>;

struct Recording {
    Matrix rho;
    std::vector<int> labels;
    std::vector<double> phi;
};

// `frames` rho vectors around `speakers` random speaker means, with labels
// that are mostly right and sometimes another speaker's, as agglomerative
// clustering would give them.
Recording syntheticRecording(std::size_t frames, std::size_t dimension, int speakers, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Matrix means(static_cast<std::size_t>(speakers), std::vector<double>(dimension));
    for (auto& mean : means) {
        for (double& value : mean) value = 1.5 * normal(generator);
    }
    Recording recording;
    for (std::size_t t = 0; t < frames; ++t) {
        const int speaker = static_cast<int>(t % static_cast<std::size_t>(speakers));
        std::vector<double> frame(dimension);
        for (std::size_t d = 0; d < dimension; ++d) frame[d] = means[speaker][d] + normal(generator);
        recording.rho.push_back(std::move(frame));
        const bool mislabelled = speakers > 1 && uniform(generator) < 0.15;
        recording.labels.push_back(mislabelled ? (speaker + 1) % speakers : speaker);
    }
    for (std::size_t d = 0; d < dimension; ++d) recording.phi.push_back(0.5 + 4.5 * uniform(generator));
    return recording;
}

OfflineDiarizerConfig configWith(std::int64_t maxIterations, double tolerance) {
    OfflineDiarizerConfig config;
    config.vbx.maxIterations = maxIterations;
    config.vbx.convergenceTolerance = tolerance;
    return config;
}

Matrix warmStart(const std::vector<int>& labels, std::size_t frames, std::size_t speakers) {
    Matrix gamma(frames, std::vector<double>(speakers, 0.0));
    for (std::size_t j = 0; j < labels.size(); ++j) gamma[j][static_cast<std::size_t>(labels[j])] = 1.0;
    return gamma;
}

void expectRelativelyNear(double actual, double expected, double tolerance, const std::string& what) {
    const double scale = std::max(std::abs(actual), std::abs(expected));
    EXPECT_LE(std::abs(actual - expected), tolerance * scale + 1e-300) << what << ": " << actual << " vs " << expected;
}

// softmax(7 x one-hot) over `speakers` values: the warm start of a labelled frame.
std::vector<double> sharpenedOneHot(std::size_t speakers, std::size_t hot) {
    const double other = std::exp(-7.0);
    const double sum = 1.0 + other * static_cast<double>(speakers - 1);
    std::vector<double> row(speakers, other / sum);
    row[hot] = 1.0 / sum;
    return row;
}

}  // namespace

TEST(VBxClustering, AgreesWithPlainLoopsOfTheSameEquations) {
    struct Case {
        std::size_t frames;
        int speakers;
        std::int64_t iterations;
        double tolerance;
    };
    const std::vector<Case> cases{
        {1, 1, 20, 1e-4}, {37, 3, 20, 1e-4}, {120, 2, 20, -1.0}, {500, 5, 20, 1e-4}, {500, 8, 20, -1.0},
    };
    constexpr std::size_t dimension = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE("T=" + std::to_string(c.frames) + " S=" + std::to_string(c.speakers));
        const Recording recording = syntheticRecording(c.frames, dimension, c.speakers, 17 + c.frames);
        const OfflineDiarizerConfig config = configWith(c.iterations, c.tolerance);
        const VBxClustering vbx(config, recording.phi);
        const VBxOutput out = vbx.refine(recording.rho, recording.labels);

        std::size_t speakers = 0;
        for (const int label : recording.labels) speakers = std::max(speakers, static_cast<std::size_t>(label) + 1);
        const auto expected =
            vbxreference::run(recording.rho, recording.phi, warmStart(recording.labels, c.frames, speakers),
                              c.iterations, c.tolerance, config.Fa(), config.Fb(), 7.0);

        ASSERT_EQ(out.numClusters, static_cast<std::int64_t>(speakers));
        ASSERT_EQ(out.elbos.size(), expected.elbos.size());
        for (std::size_t k = 0; k < out.elbos.size(); ++k) {
            expectRelativelyNear(out.elbos[k], expected.elbos[k], 1e-9, "ELBO " + std::to_string(k));
        }
        ASSERT_EQ(out.pi.size(), speakers);
        for (std::size_t s = 0; s < speakers; ++s) expectRelativelyNear(out.pi[s], expected.pi[s], 1e-9, "pi");
        ASSERT_EQ(out.gamma.size(), c.frames);
        ASSERT_EQ(out.hardClusters.size(), 1u);
        for (std::size_t t = 0; t < c.frames; ++t) {
            ASSERT_EQ(out.gamma[t].size(), speakers);
            std::size_t best = 0;
            for (std::size_t s = 0; s < speakers; ++s) {
                expectRelativelyNear(out.gamma[t][s], expected.gamma[t][s], 1e-9, "gamma " + std::to_string(t));
                if (expected.gamma[t][s] > expected.gamma[t][best]) best = s;
            }
            EXPECT_EQ(out.hardClusters[0][t], static_cast<std::int64_t>(best)) << t;
        }
        EXPECT_FALSE(out.wasAdjusted);
        EXPECT_TRUE(out.centroids.empty());
    }
}

TEST(VBxClustering, OneFrameIsItsOwnClusterAndSettlesAtOnce) {
    const VBxClustering vbx(configWith(20, 1e-4), std::vector<double>(128, 2.0));
    const VBxOutput out = vbx.refine({std::vector<double>(128, 0.3)}, {0});
    EXPECT_EQ(out.numClusters, 1);
    EXPECT_EQ(out.gamma, (Matrix{{1.0}}));
    EXPECT_EQ(out.pi, (std::vector<double>{1.0}));
    EXPECT_EQ(out.hardClusters, (std::vector<std::vector<std::int64_t>>{{0}}));
    ASSERT_EQ(out.elbos.size(), 2u);
    EXPECT_EQ(out.elbos[0], out.elbos[1]);
}

TEST(VBxClustering, WarmStartCountsDistinctLabelsAndClampsThem) {
    // No iterations, so the output is the warm start itself.
    const VBxClustering vbx(configWith(0, 1e-4), std::vector<double>(4, 1.0));
    const Matrix rho(4, std::vector<double>{0.1, 0.2, 0.3, 0.4});
    LogCapture log("OfflineVBx");

    // Labels 0 and 2 are two clusters; 2 lands in the last one. The frames
    // past the labels start uniform.
    const VBxOutput out = vbx.refine(rho, {0, 2});
    EXPECT_EQ(out.numClusters, 2);
    ASSERT_EQ(out.gamma.size(), 4u);
    const auto first = sharpenedOneHot(2, 0);
    const auto second = sharpenedOneHot(2, 1);
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_DOUBLE_EQ(out.gamma[0][s], first[s]);
        EXPECT_DOUBLE_EQ(out.gamma[1][s], second[s]);
        EXPECT_DOUBLE_EQ(out.gamma[2][s], 0.5);
        EXPECT_DOUBLE_EQ(out.gamma[3][s], 0.5);
    }
    // Uniform rows are ties, which go to the lower index.
    EXPECT_EQ(out.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 1, 0, 0}}));
    EXPECT_EQ(out.pi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(out.elbos.empty());
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "VBx warm start clusters: 2 histogram: [0: 1, 2: 1]"));
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "VBx mixture weights – min: 0.5, max: 0.5, count: 2"));

    // Without labels every frame starts uniform over one cluster.
    const VBxOutput unlabelled = vbx.refine(rho, {});
    EXPECT_EQ(unlabelled.numClusters, 1);
    EXPECT_EQ(unlabelled.gamma, Matrix(4, std::vector<double>{1.0}));
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "VBx warm start clusters: 1 histogram: [:]"));
}

TEST(VBxClustering, PsiOfAnotherLengthFallsBackToOnes) {
    const Recording recording = syntheticRecording(40, 128, 2, 5);
    const OfflineDiarizerConfig config = configWith(20, 1e-4);
    LogCapture log("OfflineVBx");
    const VBxOutput fallback =
        VBxClustering(config, std::vector<double>(64, 3.0)).refine(recording.rho, recording.labels);
    EXPECT_TRUE(log.contains(AppLogger::Level::warning,
                             "PLDA psi dimension (64) mismatches rho dimension (128); falling back to identity"));
    EXPECT_EQ(fallback, VBxClustering(config, std::vector<double>(128, 1.0)).refine(recording.rho, recording.labels));
}

TEST(VBxClustering, StopsWhenTheBoundSettlesOrAtTheIterationLimit) {
    const Recording recording = syntheticRecording(60, 16, 3, 9);
    const auto run = [&](double tolerance) {
        return VBxClustering(configWith(20, tolerance), recording.phi).refine(recording.rho, recording.labels).elbos;
    };
    const std::vector<double> unbounded = run(-1.0);
    ASSERT_EQ(unbounded.size(), 20u);

    // A tolerance between the second and the third change stops at the third ELBO.
    const double secondChange = std::abs(unbounded[1] - unbounded[0]);
    const double thirdChange = std::abs(unbounded[2] - unbounded[1]);
    ASSERT_LT(thirdChange, secondChange);
    const std::vector<double> settled = run((secondChange + thirdChange) / 2.0);
    ASSERT_EQ(settled.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(settled[k], unbounded[k]);
}

TEST(VBxClustering, BrokenInputGivesTheEmptyOutputOrIgnoresStrayLabels) {
    const VBxClustering vbx(configWith(20, 1e-4), std::vector<double>(3, 1.0));
    LogCapture log("OfflineVBx");

    EXPECT_EQ(vbx.refine({}, {0}), VBxOutput());
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(vbx.refine({{}, {}}, {0, 0}), VBxOutput());
    EXPECT_TRUE(log.contains(AppLogger::Level::error, "VBx received empty feature vectors"));

    log.clear();
    EXPECT_EQ(vbx.refine({{1.0, 2.0, 3.0}, {1.0, 2.0}}, {0, 0}), VBxOutput());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines().at(0).level, AppLogger::Level::error);

    // Labels past the last frame neither add a cluster nor write past gamma.
    log.clear();
    const VBxOutput out = vbx.refine({{1.0, 2.0, 3.0}, {1.0, 2.5, 3.0}}, {0, 0, 1, 4});
    EXPECT_EQ(out.numClusters, 1);
    EXPECT_EQ(out.gamma.size(), 2u);
    EXPECT_TRUE(log.contains(AppLogger::Level::error,
                             "VBx received 4 initial labels for 2 rho vectors; the extra labels are ignored"));
}

TEST(VBxClustering, RefusesSizesBeyondThe32BitRangeInOrder) {
    constexpr std::uint64_t tooLarge = 1ULL << 31;
    constexpr std::uint64_t largest = tooLarge - 1;
    struct Case {
        std::uint64_t frames, speakers, dimension;
        const char* message;
    };
    const std::vector<Case> cases{
        {tooLarge, 1, 1, "ASR processing failed: VBx frame count exceeds supported range"},
        {1, tooLarge, 1, "ASR processing failed: VBx speaker count exceeds supported range"},
        {1, 1, tooLarge, "ASR processing failed: VBx feature dimension exceeds supported range"},
        {tooLarge, tooLarge, tooLarge, "ASR processing failed: VBx frame count exceeds supported range"},
        {1, tooLarge, tooLarge, "ASR processing failed: VBx speaker count exceeds supported range"},
    };
    for (const Case& c : cases) {
        try {
            VBxClustering::checkBlasSizes(c.frames, c.speakers, c.dimension);
            ADD_FAILURE() << c.message << " was not thrown";
        } catch (const sonavex::ASRError& error) {
            EXPECT_EQ(error.kind(), sonavex::ASRError::Kind::processingFailed);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_NO_THROW(VBxClustering::checkBlasSizes(largest, largest, largest));
}

// Two speakers that VBx is told are one, each heard a little below and a
// little above a direction the two share: k-means has two stable splits of
// them, by speaker and along that direction.
struct TwoSpeakersTakenForOne {
    Matrix rho{{1.0, 0.0, 0.5}, {1.1, 0.0, 0.5}, {0.0, 1.0, -0.5}, {0.0, 1.1, -0.5}};
    Matrix embeddings{{4.0, 0.0, -1.0}, {4.0, 0.0, 1.0}, {0.0, 4.0, -1.0}, {0.0, 4.0, 1.0}};
    std::vector<int> labels = std::vector<int>(4, 0);
};

TEST(VBxClustering, OutOfBoundsCountIsReclusteredByKMeans) {
    const TwoSpeakersTakenForOne recording;
    const auto& [rho, embeddings, labels] = recording;
    const VBxClustering vbx(configWith(20, 1e-4), std::vector<double>(3, 1.0));
    const VBxOutput plain = vbx.refine(rho, labels);

    EXPECT_EQ(vbx.refineWithConstraints(rho, embeddings, labels, std::nullopt), plain);
    EXPECT_EQ(vbx.refineWithConstraints(rho, embeddings, labels, SpeakerCountConstraints{std::nullopt, 1, 3}), plain);

    LogCapture log("OfflineVBx");
    const VBxOutput adjusted =
        vbx.refineWithConstraints(rho, embeddings, labels, SpeakerCountConstraints{std::nullopt, 2, 4}, 1);
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 1);
    EXPECT_EQ(adjusted.numClusters, 2);
    EXPECT_EQ(adjusted.gamma, plain.gamma);
    EXPECT_EQ(adjusted.pi, plain.pi);
    EXPECT_EQ(adjusted.elbos, plain.elbos);
    EXPECT_EQ(adjusted.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 1, 1}}));
    ASSERT_EQ(adjusted.centroids.size(), 2u);
    EXPECT_EQ(adjusted.centroids[0].size(), 3u);
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Speaker count 1 outside bounds [2, 4]; re-clustering to 2"));

    // Above the upper bound the target is the upper bound.
    const std::vector<int> three{0, 1, 2};
    const VBxOutput lowered =
        vbx.refineWithConstraints({{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}},
                                  {{1.0, 0.0}, {0.0, 1.0}, {0.1, 1.0}}, three, SpeakerCountConstraints{1, 1, 1});
    EXPECT_EQ(lowered.numClusters, 1);
    EXPECT_EQ(lowered.originalClusterCount, 3);
    EXPECT_EQ(lowered.hardClusters, (std::vector<std::vector<std::int64_t>>{{0, 0, 0}}));
    EXPECT_EQ(lowered.gamma.size(), 3u);
    EXPECT_EQ(lowered.gamma[0].size(), 3u);
}

TEST(VBxClustering, ReclusteringSplitsAsItsSeedDecides) {
    // The seeds' shuffles put the first two k-means starts on the embeddings
    // named below. When both are one speaker's, the other speaker's
    // embeddings join the start on their side of the shared direction, and
    // the means of those pairs keep every embedding where it is: the
    // iterations settle on the split along that direction, never by speaker.
    const double unit = 1.0 / std::sqrt(17.0);
    const std::vector<double> first{4 * unit, 0.0, 0.0};
    const std::vector<double> second{0.0, 4 * unit, 0.0};
    const std::vector<double> below{2 * unit, 2 * unit, -unit};
    const std::vector<double> above{2 * unit, 2 * unit, unit};
    struct Case {
        std::uint64_t seed;
        const char* starts;
        std::vector<std::int64_t> clusters;
        Matrix centroids;
    };
    const std::vector<Case> cases{
        {1, "first speaker above, second below", {0, 0, 1, 1}, {first, second}},
        {2, "second speaker above, first below", {1, 1, 0, 0}, {second, first}},
        {0, "first speaker below, then above", {0, 1, 0, 1}, {below, above}},
        {8, "second speaker above, then below", {1, 0, 1, 0}, {above, below}},
    };

    const TwoSpeakersTakenForOne recording;
    const VBxClustering vbx(configWith(20, 1e-4), std::vector<double>(3, 1.0));
    const SpeakerCountConstraints two{2, 2, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", starts: " + c.starts);
        const VBxOutput output =
            vbx.refineWithConstraints(recording.rho, recording.embeddings, recording.labels, two, c.seed);
        EXPECT_EQ(output.hardClusters, std::vector<std::vector<std::int64_t>>{c.clusters});
        ASSERT_EQ(output.centroids.size(), c.centroids.size());
        for (std::size_t cluster = 0; cluster < c.centroids.size(); ++cluster) {
            ASSERT_EQ(output.centroids[cluster].size(), c.centroids[cluster].size());
            for (std::size_t d = 0; d < c.centroids[cluster].size(); ++d) {
                EXPECT_NEAR(output.centroids[cluster][d], c.centroids[cluster][d], 1e-12)
                    << "cluster " << cluster << ", value " << d;
            }
        }
        EXPECT_EQ(vbx.refineWithConstraints(recording.rho, recording.embeddings, recording.labels, two, c.seed),
                  output);
    }
}

TEST(VBxClustering, ReshapesAFlatArrayIntoRows) {
    const std::vector<double> flat{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(VBxClustering::reshapeGamma(flat, 2, 3), (Matrix{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(VBxClustering::reshapeGamma(flat, 3, 2), (Matrix{{1, 2}, {3, 4}, {5, 6}}));
    EXPECT_EQ(VBxClustering::reshapeGamma({}, 0, 2), Matrix{});
}
