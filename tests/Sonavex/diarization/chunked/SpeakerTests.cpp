// Speaker records: construction, the history rules, merging, snapshots and JSON.
#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "Sonavex/diarization/chunked/SendableSpeaker.h"
#include "Sonavex/diarization/chunked/Speaker.h"
#include "platform/foundation/BoundedJson.h"

using namespace sonavex;
using namespace std::chrono_literals;

namespace {

const SpeakerTimestamp base = timestampFromReferenceSeconds(700000000.0);

std::vector<float> unit(std::size_t size, std::size_t hot) {
    std::vector<float> vector(size, 0.0f);
    vector[hot] = 1.0f;
    return vector;
}

// `count` entries with one-hot embeddings, timestamps base + first, base + first + 1, ...
std::vector<RawEmbedding> history(int count, int first) {
    std::vector<RawEmbedding> entries;
    for (int i = 0; i < count; ++i) {
        entries.emplace_back(platform::Uuid(), unit(4, static_cast<std::size_t>(i % 4)),
                             base + std::chrono::seconds(first + i));
    }
    return entries;
}

}  // namespace

TEST(Speaker, ConstructionFillsMissingIdNameAndDatesAndNormalises) {
    const std::vector<float> embedding{3.0f, 4.0f};
    const Speaker speaker(std::nullopt, std::nullopt, embedding, 2.5f);
    EXPECT_EQ(speaker.id().size(), 36u);
    EXPECT_TRUE(platform::Uuid::fromString(speaker.id()));
    EXPECT_FALSE(std::any_of(speaker.id().begin(), speaker.id().end(), [](char c) { return std::islower(c); }));
    EXPECT_EQ(speaker.name, speaker.id());
    EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[0], 0.6f);
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[1], 0.8f);
}

TEST(Speaker, UpdateIgnoresNearZeroEmbeddingsAndBlendsOthersWithTheHistoryMean) {
    Speaker speaker("1", "One", unit(4, 0), 1.0f, base, base);
    speaker.updateMainEmbedding(3.0f, std::vector<float>{0.05f, 0.05f, 0.0f, 0.0f}, platform::Uuid(), 0.9f);
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_EQ(speaker.updatedAt, base);
    EXPECT_FLOAT_EQ(speaker.duration, 1.0f);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());

    // With an empty history the mean is the new embedding itself.
    speaker.updateMainEmbedding(3.0f, unit(4, 2), platform::Uuid(), 0.9f);
    EXPECT_EQ(speaker.currentEmbedding, unit(4, 2));
    EXPECT_EQ(speaker.rawEmbeddings.size(), 1u);
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_FLOAT_EQ(speaker.duration, 4.0f);
    EXPECT_GT(speaker.updatedAt, base);
}

TEST(Speaker, UpdateOfAnotherLengthIsKeptButNotBlended) {
    Speaker speaker("1", std::nullopt, unit(256, 0), 0.0f);
    speaker.addRawEmbedding(RawEmbedding(platform::Uuid(), unit(256, 0), base));
    speaker.addRawEmbedding(RawEmbedding(platform::Uuid(), unit(256, 1), base));
    speaker.updateMainEmbedding(2.0f, unit(128, 5), platform::Uuid(), 0.9f);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 3u);
    EXPECT_EQ(speaker.rawEmbeddings.back().embedding.size(), 128u);
    ASSERT_EQ(speaker.currentEmbedding.size(), 256u);
    EXPECT_NEAR(speaker.currentEmbedding[0], 0.70710677f, 1e-6);
    EXPECT_NEAR(speaker.currentEmbedding[1], 0.70710677f, 1e-6);
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_FLOAT_EQ(speaker.duration, 2.0f);
}

TEST(Speaker, HistoryKeepsFiftyEntriesDroppingTheFrontOne) {
    Speaker speaker("1", std::nullopt, unit(4, 0), 0.0f);
    const auto entries = history(51, 0);
    for (const RawEmbedding& entry : entries) speaker.addRawEmbedding(entry);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId, entries[1].segmentId);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId, entries[50].segmentId);
}

TEST(Speaker, RemovingTheOnlyEntryKeepsTheMainEmbedding) {
    Speaker speaker("1", std::nullopt, unit(4, 0), 0.0f);
    const RawEmbedding entry(platform::Uuid(), unit(4, 3), base);
    speaker.addRawEmbedding(entry);
    const auto updatedAt = speaker.updatedAt;
    EXPECT_FALSE(speaker.removeRawEmbedding(platform::Uuid()));
    const auto removed = speaker.removeRawEmbedding(entry.segmentId);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->segmentId, entry.segmentId);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.currentEmbedding, unit(4, 3));
    EXPECT_EQ(speaker.updatedAt, updatedAt);
}

TEST(Speaker, MergeKeepsTheFiftyNewestNewestFirstOnlyWhenOverTheLimit) {
    struct Case {
        int own, other;
        std::size_t kept;
    };
    for (const Case c : {Case{30, 30, 50}, Case{20, 20, 40}}) {
        SCOPED_TRACE(c.own);
        Speaker speaker("1", "One", unit(4, 0), 2.0f);
        // The other speaker's entries are all newer than the own ones.
        speaker.rawEmbeddings = history(c.own, 0);
        Speaker other("2", "Two", unit(4, 1), 3.0f);
        other.rawEmbeddings = history(c.other, 1000);
        other.updateCount = 4;
        std::vector<RawEmbedding> expected = speaker.rawEmbeddings;
        expected.insert(expected.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
        if (expected.size() > 50) {
            std::reverse(expected.begin(), expected.end());
            expected.erase(expected.begin() + 50, expected.end());
        }
        speaker.mergeWith(other);
        ASSERT_EQ(speaker.rawEmbeddings.size(), c.kept);
        for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ(speaker.rawEmbeddings[i].segmentId, expected[i].segmentId);
        EXPECT_EQ(speaker.name, "One");
        EXPECT_FLOAT_EQ(speaker.duration, 5.0f);
        EXPECT_EQ(speaker.updateCount, 5);
        EXPECT_EQ(other.rawEmbeddings.size(), static_cast<std::size_t>(c.other));
    }
    Speaker renamed("1", "One", unit(4, 0), 0.0f);
    renamed.mergeWith(Speaker("2", "Two", unit(4, 1), 0.0f), "Both");
    EXPECT_EQ(renamed.name, "Both");
}

TEST(Speaker, EqualityAndHashFollowTheIdOnly) {
    const Speaker a("7", "Ann", unit(4, 0), 1.0f);
    const Speaker b("7", "Bob", unit(4, 1), 2.0f);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
    const SendableSpeaker x = a.toSendable();
    const SendableSpeaker y = b.toSendable();
    EXPECT_NE(x, y);
    EXPECT_EQ(std::hash<SendableSpeaker>{}(x), std::hash<SendableSpeaker>{}(y));
}

TEST(SendableSpeaker, ReadsDecimalIdsAndHashesTheRest) {
    const std::vector<std::pair<std::string, std::int64_t>> numeric = {
        {"3", 3},
        {"+3", 3},
        {"-3", -3},
        {"007", 7},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}};
    for (const auto& [id, expected] : numeric) {
        EXPECT_EQ(Speaker(id, std::nullopt, unit(4, 0), 0).toSendable().id, expected) << id;
    }
    for (const std::string id :
         {"3a", "", " 3", "+", "+-3", "9223372036854775808", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}) {
        const std::int64_t hashed = Speaker(id, std::nullopt, unit(4, 0), 0).toSendable().id;
        EXPECT_GE(hashed, 0) << id;
    }
    const SendableSpeaker unnamed(12, "", 1.0f, {}, base, base);
    EXPECT_EQ(unnamed.label(), "Speaker #12");
    EXPECT_EQ(SendableSpeaker(12, "Ann", 1.0f, {}, base, base).label(), "Ann");
}

TEST(Speaker, JsonRoundTripsEveryMemberAsStored) {
    Speaker speaker("5", "Five", unit(2, 0), 1.5f, base, base + 2s, true);
    speaker.rawEmbeddings = history(2, 10);
    speaker.updateCount = 9;
    speaker.currentEmbedding = {3.0f, 4.0f};
    const auto json = speaker.toJson();
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_DOUBLE_EQ(json["createdAt"].get<double>(), 700000000.0);
    EXPECT_EQ(json["rawEmbeddings"][0]["segmentId"], speaker.rawEmbeddings[0].segmentId.uuidString());

    const Speaker read(platform::parseJson(json.dump()));
    EXPECT_EQ(read.id(), "5");
    EXPECT_EQ(read.name, "Five");
    EXPECT_EQ(read.currentEmbedding, (std::vector<float>{3.0f, 4.0f}));
    EXPECT_EQ(read.createdAt, base);
    EXPECT_EQ(read.updatedAt, base + 2s);
    EXPECT_EQ(read.updateCount, 9);
    EXPECT_TRUE(read.isPermanent);
    ASSERT_EQ(read.rawEmbeddings.size(), 2u);
    EXPECT_EQ(read.rawEmbeddings[1].segmentId, speaker.rawEmbeddings[1].segmentId);
    EXPECT_EQ(read.rawEmbeddings[1].timestamp, base + 11s);
}

TEST(Speaker, JsonReadFailsWholeOnAMissingOrMistypedMember) {
    Speaker speaker("5", "Five", unit(2, 0), 1.5f);
    speaker.rawEmbeddings = history(1, 0);
    const nlohmann::json good = platform::parseJson(speaker.toJson().dump());
    for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                            "rawEmbeddings", "isPermanent"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(Speaker{missing}, nlohmann::json::exception) << key;
    }
    const std::vector<std::pair<const char*, nlohmann::json>> mistyped = {{"isPermanent", 1},
                                                                          {"duration", "1.5"},
                                                                          {"updateCount", 1.5},
                                                                          {"updateCount", 1e30},
                                                                          {"updateCount", 9223372036854775808u},
                                                                          {"createdAt", 1e300},
                                                                          {"currentEmbedding", {1, "x"}},
                                                                          {"id", 5}};
    for (const auto& [key, value] : mistyped) {
        nlohmann::json wrong = good;
        wrong[key] = value;
        EXPECT_THROW(Speaker{wrong}, nlohmann::json::exception) << key;
    }
    nlohmann::json badSegment = good;
    badSegment["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
    EXPECT_THROW(Speaker{badSegment}, nlohmann::json::exception);
    nlohmann::json noTimestamp = good;
    noTimestamp["rawEmbeddings"][0].erase("timestamp");
    EXPECT_THROW(Speaker{noTimestamp}, nlohmann::json::exception);
}

TEST(Speaker, UpdateCountsFromStoredRecordsSaturateInsteadOfOverflowing) {
    Speaker speaker("1", std::nullopt, unit(4, 0), 0.0f);
    speaker.updateCount = std::numeric_limits<std::int64_t>::max();
    Speaker other("2", std::nullopt, unit(4, 1), 0.0f);
    other.updateCount = 5;
    speaker.mergeWith(other);
    EXPECT_EQ(speaker.updateCount, std::numeric_limits<std::int64_t>::max());
    speaker.updateMainEmbedding(1.0f, unit(4, 2), platform::Uuid(), 0.9f);
    EXPECT_EQ(speaker.updateCount, std::numeric_limits<std::int64_t>::max());
}
