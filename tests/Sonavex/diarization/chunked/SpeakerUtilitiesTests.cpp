// The stateless assignment helpers: distance, checks, decisions and the
// copy-in copy-out history rules, with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Sonavex/diarization/chunked/SpeakerUtilities.h"
#include "tests/Sonavex/shared/LogCapture.h"

using namespace sonavex;
using Level = AppLogger::Level;
using Config = SpeakerUtilities::AssignmentConfig;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
const SpeakerTimestamp base = timestampFromReferenceSeconds(700000000.0);

std::vector<RawEmbedding> history(int count, int first) {
    std::vector<RawEmbedding> entries;
    for (int i = 0; i < count; ++i) {
        entries.emplace_back(platform::Uuid(), std::vector<float>{1.0f, static_cast<float>(i)},
                             base + std::chrono::seconds(first + i));
    }
    return entries;
}

}  // namespace

TEST(SpeakerUtilities, CosineDistanceCoversUnitScaledAndIncomparableVectors) {
    struct Case {
        std::vector<float> a, b;
        float distance;
        std::optional<LogCapture::Line> message;
    };
    const std::vector<Case> cases = {
        {{0.6f, 0.8f}, {0.6f, 0.8f}, 0.0f, std::nullopt},
        {{1, 0}, {-1, 0}, 2.0f, std::nullopt},
        {{1, 0}, {0, 1}, 1.0f, std::nullopt},
        {{3, 4}, {6, 8}, 0.0f, std::nullopt},
        {{0, 0},
         {1, 0},
         inf,
         LogCapture::Line{"SpeakerUtilities", Level::warning, "Zero magnitude embedding detected"}},
        {{1, 2, 3},
         {1, 2, 3, 4},
         inf,
         LogCapture::Line{"SpeakerUtilities", Level::error, "Invalid embeddings: a.count=3, b.count=4"}},
        {{}, {}, inf, LogCapture::Line{"SpeakerUtilities", Level::error, "Invalid embeddings: a.count=0, b.count=0"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const float distance = SpeakerUtilities::cosineDistance(c.a, c.b);
        if (std::isinf(c.distance)) {
            EXPECT_EQ(distance, inf);
        } else {
            EXPECT_NEAR(distance, c.distance, 1e-6);
        }
        const auto lines = log.lines();
        if (c.message) {
            EXPECT_EQ(lines, std::vector<LogCapture::Line>{*c.message});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(SpeakerUtilities, ValidateEmbeddingChecksEmptinessMagnitudeThenFiniteness) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::tuple<std::vector<float>, bool, Level, std::string>> cases = {
        {{}, false, Level::error, "Empty embedding"},
        {{0.05f, 0.05f}, false, Level::warning, "Low magnitude embedding: 0.07071068"},
        {{1.0f, inf}, false, Level::error, "Embedding contains NaN or Inf"},
        {{1.0f, nan}, false, Level::warning, "Low magnitude embedding: nan"},
    };
    for (const auto& [embedding, valid, level, message] : cases) {
        LogCapture log;
        EXPECT_EQ(SpeakerUtilities::validateEmbedding(embedding, 0.1f), valid);
        EXPECT_TRUE(log.contains(level, message)) << message;
    }
    EXPECT_TRUE(SpeakerUtilities::validateEmbedding(std::vector<float>{0.2f}, 0.1f));
}

TEST(SpeakerUtilities, MacPresetDecisions) {
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.4f, 0.5f, false, false, "Duration too short"},
        {0.65f, 5.0f, false, false, "Distance too far"},
        {1.5f, 5.0f, false, false, "Distance too far"},
        {std::numeric_limits<float>::quiet_NaN(), 5.0f, false, false, "Distance too far"},
    };
    for (const Case& c : cases) {
        const auto decision = SpeakerUtilities::shouldAssignSpeaker(c.distance, c.duration, Config::macOS);
        EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance;
        EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance;
        EXPECT_EQ(decision.reason, c.reason) << c.distance;
        if (!std::isnan(c.distance)) {
            EXPECT_FLOAT_EQ(decision.confidence, 1 - c.distance);
        }
    }
    EXPECT_EQ(Config::current, Config::macOS);
    EXPECT_FLOAT_EQ(Config::iOS.maxDistanceForAssignment, 0.55f);
}

TEST(SpeakerUtilities, FindClosestSpeakerKeepsTheFirstOfEqualDistances) {
    const auto first = std::make_shared<Speaker>("1", std::nullopt, std::vector<float>{1, 0}, 0.0f);
    const auto second = std::make_shared<Speaker>("2", std::nullopt, std::vector<float>{1, 0}, 0.0f);
    const auto far = std::make_shared<Speaker>("3", std::nullopt, std::vector<float>{0, 1}, 0.0f);
    const auto closest = SpeakerUtilities::findClosestSpeaker(std::vector<float>{1, 0}, {far, first, second});
    EXPECT_EQ(closest.speaker, first);
    EXPECT_FLOAT_EQ(closest.distance, 0.0f);
    const auto none = SpeakerUtilities::findClosestSpeaker(std::vector<float>{1, 0}, {});
    EXPECT_EQ(none.speaker, nullptr);
    EXPECT_EQ(none.distance, inf);
}

TEST(SpeakerUtilities, SpeakerCreationNeedsDurationThenAGoodEmbedding) {
    const std::vector<float> good{3, 4};
    const auto created = SpeakerUtilities::validateSpeakerCreation("7", std::nullopt, 4.0f, good, Config::macOS);
    const auto* params = std::get_if<SpeakerUtilities::SpeakerCreationParams>(&created);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->name, "Speaker 7");
    EXPECT_EQ(params->embedding, (std::vector<float>{0.6f, 0.8f}));

    const std::vector<std::tuple<float, std::vector<float>, std::string>> failures = {
        {3.9f, good, "Duration 3.9 < minimum 4.0"},
        {2.5f, {}, "Duration 2.5 < minimum 4.0"},
        {5.0f, {0.01f, 0.0f}, "Invalid embedding: failed quality checks"},
    };
    for (const auto& [duration, embedding, reason] : failures) {
        const auto result = SpeakerUtilities::validateSpeakerCreation("7", "Ann", duration, embedding, Config::macOS);
        const auto* failure = std::get_if<SpeakerUtilities::SpeakerCreationFailure>(&result);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason, reason);
    }

    LogCapture log;
    EXPECT_EQ(SpeakerUtilities::createSpeaker("7", std::nullopt, 3.9f, good, Config::macOS), nullptr);
    EXPECT_TRUE(log.contains(Level::error, "Failed to create speaker: Duration 3.9 < minimum 4.0"));
    const auto speaker = SpeakerUtilities::createSpeaker("7", "Ann", 4.0f, good, Config::macOS);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->name, "Ann");
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
    EXPECT_FALSE(speaker->isPermanent);
}

TEST(SpeakerUtilities, UpdateEmbeddingNormalisesBothBeforeBlending) {
    const auto blended = SpeakerUtilities::updateEmbedding(std::vector<float>{10, 0}, std::vector<float>{0, 2}, 0.5f);
    ASSERT_TRUE(blended);
    EXPECT_NEAR((*blended)[0], 0.70710677f, 1e-6);
    EXPECT_NEAR((*blended)[1], 0.70710677f, 1e-6);
    LogCapture log;
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding(std::vector<float>{}, std::vector<float>{}, 0.5f));
    EXPECT_FALSE(SpeakerUtilities::updateEmbedding(std::vector<float>{1, 0}, std::vector<float>{1}, 0.5f));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Invalid embeddings for update", "Invalid embeddings for update"}));
}

TEST(SpeakerUtilities, AddAndRemoveRawEmbeddingWorkOnCopies) {
    struct Case {
        int held;
        std::size_t returned;
        bool recalculate;
    };
    for (const Case c : {Case{3, 3, true}, Case{0, 1, false}, Case{1, 2, false}, Case{2, 3, true}}) {
        const auto list = history(c.held, 0);
        const auto added = SpeakerUtilities::addRawEmbedding(list, platform::Uuid(), std::vector<float>{0, 5}, base, 3);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->updated.size(), c.returned) << c.held;
        EXPECT_EQ(added->shouldRecalculate, c.recalculate) << c.held;
        EXPECT_EQ(added->updated.back().embedding, (std::vector<float>{0, 1}));
        if (c.held == 3) {
            EXPECT_EQ(added->updated.front().segmentId, list[1].segmentId);
        }
        EXPECT_EQ(list.size(), static_cast<std::size_t>(c.held));
    }
    LogCapture log;
    const platform::Uuid segment;
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding({}, segment, std::vector<float>{0.01f}, base, 3));
    EXPECT_TRUE(log.contains(Level::warning, "Invalid embedding for segment " + segment.uuidString()));

    const auto only = history(1, 0);
    const auto removed = SpeakerUtilities::removeRawEmbedding(only, only[0].segmentId);
    EXPECT_TRUE(removed.updated.empty());
    ASSERT_TRUE(removed.removed);
    EXPECT_FALSE(removed.shouldRecalculate);
    const auto missing = SpeakerUtilities::removeRawEmbedding(only, platform::Uuid());
    EXPECT_EQ(missing.updated.size(), 1u);
    EXPECT_FALSE(missing.removed);
}

TEST(SpeakerUtilities, UpdateSpeakerWithSegment) {
    const std::vector<float> segment{0, 3};
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(std::vector<float>{1, 0}, {}, 2.0f, 0.5f, segment,
                                                            platform::Uuid(), 0.9f, 1.0f));
    const auto result = SpeakerUtilities::updateSpeakerWithSegment({}, history(1, 0), 2.0f, 1.5f, segment,
                                                                   platform::Uuid(), 0.9f, 1.0f);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->updatedMainEmbedding);
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 2u);
    EXPECT_FLOAT_EQ(result->updatedDuration, 3.5f);
    const auto blended = SpeakerUtilities::updateSpeakerWithSegment(std::vector<float>{1, 0}, {}, 0.0f, 1.5f, segment,
                                                                    platform::Uuid(), 0.5f, 1.0f);
    ASSERT_TRUE(blended && blended->updatedMainEmbedding);
    EXPECT_NEAR((*blended->updatedMainEmbedding)[1], 0.70710677f, 1e-6);
}

TEST(SpeakerUtilities, MergeSpeakersKeepsTheNewestWithinCapacity) {
    const auto own = history(30, 0);
    const auto other = history(30, 1000);
    const auto merged = SpeakerUtilities::mergeSpeakers(own, 1.0f, other, 2.0f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front().segmentId, other.back().segmentId);
    EXPECT_EQ(merged.mergedRaw.back().segmentId, own[10].segmentId);
    EXPECT_FLOAT_EQ(merged.mergedDuration, 3.0f);
    EXPECT_TRUE(merged.newMainEmbedding);

    const auto small = SpeakerUtilities::mergeSpeakers(history(20, 0), 1.0f, history(20, 1000), 1.0f, 50);
    EXPECT_EQ(small.mergedRaw.size(), 40u);
    EXPECT_LT(small.mergedRaw.front().timestamp, small.mergedRaw.back().timestamp);

    const auto none = SpeakerUtilities::mergeSpeakers(own, 1.0f, other, 1.0f, 0);
    EXPECT_TRUE(none.mergedRaw.empty());
    EXPECT_FALSE(none.newMainEmbedding);
}

TEST(SpeakerUtilities, AverageEmbeddingsSkipsOtherLengths) {
    const auto average = SpeakerUtilities::averageEmbeddings({{1, 0}, {0, 1}, {1, 1, 1}});
    ASSERT_TRUE(average);
    ASSERT_EQ(average->size(), 2u);
    EXPECT_NEAR((*average)[0], 0.7071f, 5e-5);
    EXPECT_NEAR((*average)[1], 0.7071f, 5e-5);
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({}));
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({{}, {1}}));
}
