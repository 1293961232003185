// The speaker database's upkeep: permanence, merging, removal, upserts,
// segment reassignment and statistics, with their messages.
#include <gtest/gtest.h>

#include "Sonavex/diarization/chunked/SpeakerManager.h"
#include "SpeakerDatabaseSupport.h"
#include "tests/Sonavex/shared/LogCapture.h"

using namespace sonavex;
using namespace speaker_test;
using Level = AppLogger::Level;
using Pair = SpeakerManager::MergePair;

namespace {

std::unique_ptr<SpeakerManager> makeDatabase() {
    return std::make_unique<SpeakerManager>(0.84f, 0.56f, 1.0f, 2.0f);
}

void insert(SpeakerManager& database, const std::string& id, std::vector<float> embedding, bool permanent = false,
            std::int64_t updateCount = 1) {
    database.upsertSpeaker(id, embedding, 2.0f, {}, updateCount, std::nullopt, std::nullopt, permanent);
}

}  // namespace

TEST(SpeakerManagerMaintenance, PermanenceMarksAndTheirMessages) {
    const auto database = makeDatabase();
    insert(*database, "1", axis(0));
    LogCapture log;
    database->makeSpeakerPermanent("1");
    database->makeSpeakerPermanent("9");
    EXPECT_TRUE(database->getSpeaker("1")->isPermanent);
    database->revokePermanence("1");
    database->revokePermanence("9");
    EXPECT_FALSE(database->getSpeaker("1")->isPermanent);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Marking speaker 1 as permanent.",
                                  "Failed to mark speaker 9 as permanent (speaker not found).",
                                  "Revoking permanence from speaker 1.",
                                  "Failed to revoke permanence from speaker 9 (speaker not found).",
                              }));
    database->makeSpeakerPermanent("1");
    database->resetPermanentFlags();
    EXPECT_TRUE(database->permanentSpeakerIds().empty());
}

TEST(SpeakerManagerMaintenance, MergeSpeakerHonoursSameIdsAndPermanentSources) {
    const auto database = makeDatabase();
    insert(*database, "3", axis(0));
    insert(*database, "4", axis(1), true);
    insert(*database, "5", axis(2));
    LogCapture log;
    database->mergeSpeaker("3", "3");
    EXPECT_FLOAT_EQ(database->getSpeaker("3")->duration, 2.0f);
    database->mergeSpeaker("4", "3");
    EXPECT_TRUE(database->hasSpeaker("4"));
    database->mergeSpeaker("3", "9");
    EXPECT_TRUE(database->hasSpeaker("3"));

    database->mergeSpeaker("3", "4", "Both");
    EXPECT_FALSE(database->hasSpeaker("3"));
    EXPECT_FLOAT_EQ(database->getSpeaker("4")->duration, 4.0f);
    EXPECT_EQ(database->getSpeaker("4")->name, "Both");
    database->mergeSpeaker("4", "5", std::nullopt, false);
    EXPECT_EQ(database->speakerIds(), std::vector<std::string>{"5"});
    EXPECT_TRUE(log.lines().empty());
}

TEST(SpeakerManagerMaintenance, MergeablePairsNameTheLaterSpeakerUnlessItIsPermanent) {
    struct Case {
        std::vector<bool> permanent;
        bool excludeBothPermanent;
        std::vector<Pair> pairs;
    };
    const std::vector<Case> cases = {
        {{false, false, false}, true, {{"2", "1"}, {"3", "1"}, {"3", "2"}}},
        {{false, false, true}, true, {{"2", "1"}, {"1", "3"}, {"2", "3"}}},
        {{true, true, false}, true, {{"3", "1"}, {"3", "2"}}},
        {{true, true, false}, false, {{"1", "2"}, {"3", "1"}, {"3", "2"}}},
    };
    for (const Case& c : cases) {
        const auto database = makeDatabase();
        for (std::size_t i = 0; i < 3; ++i) {
            insert(*database, std::to_string(i + 1), atDistance(0, 1 + i, 0.05f), c.permanent[i]);
        }
        insert(*database, "far", axis(9));
        LogCapture log;
        EXPECT_EQ(database->findMergeablePairs(0.3f, c.excludeBothPermanent), c.pairs);
        EXPECT_EQ(log.contains(Level::info, "findMergeablePairs: Skipping 1 and 2 as both are permanent"),
                  c.permanent[0] && c.permanent[1] && c.excludeBothPermanent);
    }
}

TEST(SpeakerManagerMaintenance, RemovalsKeepPermanentSpeakersWhenAsked) {
    const auto database = makeDatabase();
    const SpeakerTimestamp t = std::chrono::system_clock::now() - std::chrono::hours(1);
    database->upsertSpeaker("old", axis(0), 1.0f, {}, 1, t, t - std::chrono::seconds(1), false);
    database->upsertSpeaker("exact", axis(1), 1.0f, {}, 1, t, t, false);
    database->upsertSpeaker("keeper", axis(2), 1.0f, {}, 1, t, t - std::chrono::seconds(1), true);
    insert(*database, "fresh", axis(3));
    LogCapture log;
    database->removeSpeakersInactive(t);
    EXPECT_EQ(database->speakerIds(), (std::vector<std::string>{"exact", "fresh", "keeper"}));
    database->removeSpeakersInactive(60.0, true);
    EXPECT_EQ(database->speakerIds(), (std::vector<std::string>{"fresh", "keeper"}));
    database->removeSpeaker("keeper");
    database->removeSpeaker("nobody");
    database->removeSpeakers([](const Speaker& speaker) { return speaker.duration > 1.5f; });
    database->removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(database->speakerCount(), 0u);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Removing speaker old due to inactivity",
                                  "Removing speaker exact due to inactivity",
                                  "Failed to remove speaker: keeper (Speaker is permanent)",
                                  "Failed to remove speaker: nobody (Speaker not found)",
                                  "Removing speaker fresh based on predicate",
                                  "Removing speaker keeper based on predicate",
                              }));
}

TEST(SpeakerManagerMaintenance, UpsertStoresGivenValuesAndMovesTheCountersOnNumericInserts) {
    const auto database = makeDatabase();
    LogCapture log;
    const std::vector<float> raw{3.0f, 4.0f};
    database->upsertSpeaker("7", raw, 1.0f, {}, 3, std::nullopt, std::nullopt, true);
    const auto inserted = database->getSpeaker("7");
    EXPECT_EQ(inserted->currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(inserted->name, "7");
    EXPECT_EQ(inserted->updateCount, 3);

    const SpeakerTimestamp createdAt = inserted->createdAt;
    std::vector<RawEmbedding> history;
    for (int i = 0; i < 60; ++i) history.emplace_back(platform::Uuid(), axis(0), createdAt);
    database->upsertSpeaker("7", raw, 9.0f, history, 5, createdAt - std::chrono::hours(1), std::nullopt, false);
    EXPECT_EQ(database->getSpeaker("7"), inserted);
    EXPECT_EQ(inserted->currentEmbedding, raw);
    EXPECT_FLOAT_EQ(inserted->duration, 9.0f);
    EXPECT_EQ(inserted->rawEmbeddings.size(), 60u);
    EXPECT_EQ(inserted->updateCount, 5);
    EXPECT_EQ(inserted->createdAt, createdAt);
    EXPECT_TRUE(inserted->isPermanent);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Inserted new speaker: 7", "Updated existing speaker: 7"}));

    insert(*database, "abc", axis(1));
    Speaker named("x", "Named", axis(2), 1.0f);
    database->upsertSpeaker(named);
    EXPECT_EQ(database->getSpeaker("x")->name, "x");
    EXPECT_NE(database->getSpeaker("x").get(), &named);
    EXPECT_EQ(database->assignSpeaker(axis(30), 2.0f)->id(), "8");
}

TEST(SpeakerManagerMaintenance, ReassignSegmentMovesOneEntryWithoutRecomputing) {
    const auto database = makeDatabase();
    const auto from = database->assignSpeaker(axis(0), 2.0f);
    database->assignSpeaker(atDistance(0, 1, 0.1f), 2.0f);
    const auto to = database->assignSpeaker(axis(5), 2.0f);
    ASSERT_EQ(from->rawEmbeddings.size(), 2u);
    const platform::Uuid moved = from->rawEmbeddings.front().segmentId;
    const auto fromEmbedding = from->currentEmbedding;
    const auto toEmbedding = to->currentEmbedding;

    LogCapture log;
    EXPECT_FALSE(database->reassignSegment(moved, "1", "9"));
    EXPECT_FALSE(database->reassignSegment(to->rawEmbeddings.front().segmentId, "1", "2"));
    EXPECT_TRUE(database->reassignSegment(moved, "1", "2"));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "One or both speakers not found: from=1, to=9",
                  "Segment " + to->rawEmbeddings.front().segmentId.uuidString() + " not found in speaker 1",
                  "✅ Reassigned segment " + moved.uuidString() + " from 1 to 2",
              }));
    EXPECT_EQ(from->rawEmbeddings.size(), 1u);
    ASSERT_EQ(to->rawEmbeddings.size(), 2u);
    EXPECT_EQ(to->rawEmbeddings.back().segmentId, moved);
    EXPECT_EQ(from->currentEmbedding, fromEmbedding);
    EXPECT_EQ(to->currentEmbedding, toEmbedding);
}

TEST(SpeakerManagerMaintenance, GlobalStatsClampTheAverageButLogItUnclamped) {
    const auto database = makeDatabase();
    LogCapture log;
    const auto empty = database->getGlobalSpeakerStats();
    EXPECT_EQ(empty.totalSpeakers, 0);
    EXPECT_EQ(empty.averageConfidence, 0.0f);
    EXPECT_TRUE(log.lines().empty());

    insert(*database, "1", axis(0), false, 15);
    insert(*database, "2", axis(1), false, 30);
    database->getSpeaker("1")->rawEmbeddings.emplace_back(platform::Uuid(), axis(0), std::chrono::system_clock::now());
    const auto stats = database->getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    EXPECT_FLOAT_EQ(stats.totalDuration, 4.0f);
    EXPECT_FLOAT_EQ(stats.averageConfidence, 1.0f);
    EXPECT_EQ(stats.speakersWithHistory, 1);
    EXPECT_TRUE(
        log.contains(Level::info, "Global stats - Speakers: 2, Duration: 4.0s, Avg confidence: 2.25, With history: 1"));
}

TEST(SpeakerManagerMaintenance, TheLargestNumericIdentifierLeavesNoRoomForNewSpeakersButBreaksNothing) {
    const auto database = makeDatabase();
    insert(*database, "9223372036854775807", axis(0), false, std::numeric_limits<std::int64_t>::max());
    insert(*database, "1", axis(1), false, std::numeric_limits<std::int64_t>::max());
    LogCapture log;
    EXPECT_EQ(database->assignSpeaker(axis(2), 2.0f), nullptr);
    EXPECT_TRUE(log.contains(Level::error, "No unused speaker identifier left after 9223372036854775807"));
    EXPECT_FLOAT_EQ(database->getGlobalSpeakerStats().averageConfidence, 1.0f);
    EXPECT_EQ(database->speakerCount(), 2u);
}
