// The speaker database: assignment, queries, reset and known-speaker loading,
// with the messages each operation logs.
#include <gtest/gtest.h>

#include "Sonavex/diarization/chunked/SpeakerManager.h"
#include "Sonavex/diarization/chunked/SpeakerUtilities.h"
#include "SpeakerDatabaseSupport.h"
#include "tests/Sonavex/shared/LogCapture.h"

using namespace sonavex;
using namespace speaker_test;
using Level = AppLogger::Level;
using Mode = SpeakerInitializationMode;

namespace {

// The chunked diarizer's defaults: 1.2 and 0.8 times a clustering threshold of 0.7.
std::unique_ptr<SpeakerManager> makeDatabase() {
    return std::make_unique<SpeakerManager>(0.84f, 0.56f, 1.0f, 2.0f);
}

std::shared_ptr<Speaker> known(const std::string& id, std::vector<float> embedding, bool permanent = false) {
    return std::make_shared<Speaker>(id, "Known " + id, embedding, 5.0f, std::nullopt, std::nullopt, permanent);
}

}  // namespace

TEST(SpeakerManager, AssignRefusesWrongSizesAndShortSegmentsThenCreatesNumberedSpeakers) {
    const auto database = makeDatabase();
    LogCapture log;
    EXPECT_EQ(database->assignSpeaker(std::vector<float>(255, 1.0f), 5.0f), nullptr);
    EXPECT_EQ(database->assignSpeaker(axis(0), 0.5f), nullptr);
    EXPECT_EQ(log.lines(),
              (std::vector<LogCapture::Line>{
                  {"SpeakerManager", Level::error, "Invalid embedding size: 255"},
                  {"SpeakerManager", Level::debug, "Audio segment too short (0.5s) to create new speaker"}}));
    EXPECT_EQ(database->speakerCount(), 0u);

    log.clear();
    const auto first = database->assignSpeaker(axis(0), 2.0f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(first->updateCount, 1);
    EXPECT_FLOAT_EQ(first->duration, 2.0f);
    EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                               {"SpeakerManager", Level::info, "Created new speaker 1 (distance to closest: inf)"}}));
    const auto second = database->assignSpeaker(axis(1), 2.0f);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id(), "2");
    EXPECT_TRUE(log.contains(Level::info, "Created new speaker 2 (distance to closest: 1.0)"));
    EXPECT_EQ(database->getSpeaker("1"), first);
}

TEST(SpeakerManager, ADistanceEqualToTheThresholdCreatesOnAssignButMatchesOnFind) {
    const auto database = makeDatabase();
    database->assignSpeaker(axis(0), 2.0f);
    const std::vector<float> query = atDistance(0, 1, 0.5f);
    const float distance = SpeakerUtilities::cosineDistance(query, database->getSpeaker("1")->currentEmbedding);

    const auto match = database->findSpeaker(query, distance);
    EXPECT_EQ(match.id, "1");
    EXPECT_FLOAT_EQ(match.distance, distance);
    EXPECT_EQ(database->findMatchingSpeakers(query, distance),
              (std::vector<SpeakerManager::SpeakerDistance>{{"1", distance}}));
    EXPECT_FALSE(database->findSpeaker(query, distance * 0.99f).id);

    const auto assigned = database->assignSpeaker(query, 2.0f, 1.0f, distance);
    ASSERT_TRUE(assigned);
    EXPECT_EQ(assigned->id(), "2");
}

TEST(SpeakerManager, MiddleDistancesOnlyAddTimeWhileCloseOnesRefineTheSpeaker) {
    const auto database = makeDatabase();
    const auto speaker = database->assignSpeaker(axis(0), 2.0f);
    const std::vector<float> before = speaker->currentEmbedding;

    EXPECT_EQ(database->assignSpeaker(atDistance(0, 1, 0.6f), 1.5f), speaker);
    EXPECT_FLOAT_EQ(speaker->duration, 3.5f);
    EXPECT_EQ(speaker->rawEmbeddings.size(), 1u);
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_EQ(speaker->currentEmbedding, before);

    EXPECT_EQ(database->assignSpeaker(atDistance(0, 1, 0.3f), 1.5f), speaker);
    EXPECT_FLOAT_EQ(speaker->duration, 5.0f);
    EXPECT_EQ(speaker->rawEmbeddings.size(), 2u);
    EXPECT_EQ(speaker->updateCount, 2);
    EXPECT_NE(speaker->currentEmbedding, before);
    EXPECT_GT(speaker->currentEmbedding[1], 0.0f);
    EXPECT_EQ(database->speakerCount(), 1u);
}

TEST(SpeakerManager, ListsIdsAsTextAndResetsCountersFromKeptSpeakers) {
    const auto database = makeDatabase();
    for (const std::string id : {"2", "10", "1"}) database->upsertSpeaker(*known(id, axis(std::stoul(id))));
    EXPECT_EQ(database->speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(database->getCurrentSpeakerNames(), database->speakerIds());
    std::vector<std::string> listed;
    for (const auto& speaker : database->getSpeakerList()) listed.push_back(speaker->id());
    EXPECT_EQ(listed, (std::vector<std::string>{"2", "10", "1"}));

    database->upsertSpeaker(*known("3", axis(3), true));
    database->upsertSpeaker(*known("abc", axis(4), true));
    EXPECT_EQ(database->permanentSpeakerIds(), (std::vector<std::string>{"3", "abc"}));
    LogCapture log;
    database->reset(true);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Speaker database reset"});
    EXPECT_EQ(database->speakerIds(), (std::vector<std::string>{"3", "abc"}));
    EXPECT_EQ(database->assignSpeaker(axis(20), 2.0f)->id(), "4");

    database->reset(false);
    EXPECT_EQ(database->speakerCount(), 0u);
    EXPECT_EQ(database->assignSpeaker(axis(20), 2.0f)->id(), "1");
}

TEST(SpeakerManager, LoadModesTreatAStoredSpeakerAsTheirRulesSay) {
    struct Case {
        Mode mode;
        bool storedPermanent;
        const char* warning;
        enum { unchanged, replaced, merged } outcome;
    };
    const std::vector<Case> cases = {
        {Mode::skip, false, "Speaker 2 is already initialized. Skipping new speaker.", Case::unchanged},
        {Mode::merge, false, "Speaker 2 is already initialized. Merging with old speaker.", Case::merged},
        {Mode::overwrite, false, "Speaker 2 is already initialized. Overwriting old speaker.", Case::replaced},
        {Mode::merge, true,
         "Failed to merge Speaker 2 into Speaker 2 because the existing speaker is permanent. Skipping",
         Case::unchanged},
        {Mode::overwrite, true, "Failed to overwrite Speaker 2 because it is permanent. Skipping", Case::unchanged},
        {Mode::reset, true, "Failed to overwrite Speaker 2 because it is permanent. Skipping", Case::unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.storedPermanent);
        const auto database = makeDatabase();
        const auto stored = known("2", axis(0), c.storedPermanent);
        database->initializeKnownSpeakers({stored}, Mode::skip, true);
        const auto given = known("2", axis(1));
        given->name = "Given";
        LogCapture log;
        database->initializeKnownSpeakers({given, known("9", std::vector<float>(3, 1.0f))}, c.mode, true);

        EXPECT_TRUE(log.contains(Level::warning, c.warning));
        EXPECT_TRUE(log.contains(Level::warning, "Skipping speaker 9 - invalid embedding size: 3"));
        const auto now = database->getSpeaker("2");
        switch (c.outcome) {
            case Case::unchanged:
                EXPECT_EQ(now.get(), stored.get());
                EXPECT_EQ(now->name, "Known 2");
                EXPECT_FLOAT_EQ(now->duration, 5.0f);
                EXPECT_FALSE(log.contains(Level::info, "Initialized known speaker: 2 with 0 raw embeddings"));
                break;
            case Case::replaced:
                EXPECT_EQ(now.get(), given.get());
                EXPECT_TRUE(log.contains(Level::info, "Initialized known speaker: 2 with 0 raw embeddings"));
                break;
            case Case::merged:
                EXPECT_EQ(now.get(), stored.get());
                EXPECT_EQ(now->name, "Given");
                EXPECT_FLOAT_EQ(now->duration, 10.0f);
                break;
        }
        EXPECT_EQ(database->speakerCount(), 1u);
    }

    // Mode reset empties the database first unless permanent speakers are preserved.
    const auto database = makeDatabase();
    database->initializeKnownSpeakers({known("5", axis(0))}, Mode::skip, true);
    LogCapture log;
    database->initializeKnownSpeakers({known("2", axis(1))}, Mode::reset, false);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Speaker database reset", "Initialized known speaker: 2 with 0 raw embeddings",
                                        "Initialized with 1 known speakers, next ID will be: 3"}));
    EXPECT_EQ(database->speakerIds(), std::vector<std::string>{"2"});
}

TEST(SpeakerManager, NewSpeakersNeverReplaceOnesLoadedAheadOfTheCounter) {
    const auto database = makeDatabase();
    database->assignSpeaker(axis(0), 2.0f);
    const auto two = database->assignSpeaker(axis(1), 2.0f);
    LogCapture log;
    database->initializeKnownSpeakers({known("2", axis(2))}, Mode::skip, true);
    EXPECT_TRUE(log.contains(Level::info, "Initialized with 2 known speakers, next ID will be: 1"));

    const auto created = database->assignSpeaker(axis(3), 2.0f);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "3");
    EXPECT_EQ(database->assignSpeaker(axis(4), 2.0f)->id(), "4");
    EXPECT_EQ(database->getSpeaker("2"), two);
    EXPECT_EQ(two->currentEmbedding, axis(1));
    EXPECT_FLOAT_EQ(two->duration, 2.0f);
    EXPECT_EQ(database->speakerCount(), 4u);
}
