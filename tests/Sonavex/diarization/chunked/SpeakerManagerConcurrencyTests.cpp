// The speaker database under concurrent use, and the writer-preferring lock
// behind it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>

#include "Sonavex/diarization/chunked/SpeakerManager.h"
#include "Sonavex/diarization/chunked/WriterPreferringSharedMutex.h"
#include "Sonavex/shared/VDSPOperations.h"
#include "SpeakerDatabaseSupport.h"
#include "tests/support/WaitUntil.h"

using namespace sonavex;

namespace {

std::vector<float> randomEmbedding(std::mt19937& generator) {
    std::normal_distribution<float> normal;
    std::vector<float> embedding(SpeakerManager::embeddingSize);
    for (float& value : embedding) value = normal(generator);
    return VDSPOperations::l2Normalize(embedding);
}

}  // namespace

TEST(WriterPreferringSharedMutex, AWaitingWriterHoldsBackLaterReaders) {
    WriterPreferringSharedMutex mutex;
    std::shared_lock reader(mutex);
    std::atomic<bool> writerDone = false;
    std::thread writer([&] {
        std::unique_lock exclusive(mutex);
        writerDone = true;
    });
    // Once the writer queues, a newcomer may not read; until then it may. A
    // busy machine may leave the writer unscheduled for a long while, so the
    // newcomers keep trying until the hang bound, not for a number of attempts.
    bool heldBack = false;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::hangBound();
    while (!heldBack && std::chrono::steady_clock::now() < deadline) {
        if (mutex.try_lock_shared()) {
            mutex.unlock_shared();
            std::this_thread::yield();
        } else {
            heldBack = true;
        }
    }
    EXPECT_TRUE(heldBack);
    EXPECT_FALSE(writerDone);
    reader.unlock();
    writer.join();
    EXPECT_TRUE(writerDone);
    EXPECT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();
}

TEST(SpeakerManagerConcurrency, EightThreadsLoseNoSpeakerAndNeverReuseAnIdentifier) {
    SpeakerManager database(0.3f, 0.2f, 1.0f, 2.0f);
    constexpr int assigners = 3;
    constexpr int upserters = 2;
    constexpr int speakersPerThread = 60;
    std::mutex resultsMutex;
    std::vector<std::string> createdIds;
    std::set<std::string> upsertedIds;
    std::atomic<int> running = assigners + upserters;
    std::atomic<int> mismatches = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < assigners; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 generator(100 + t);
            std::vector<std::pair<std::vector<float>, std::string>> mine;
            for (int i = 0; i < speakersPerThread; ++i) {
                const auto embedding = randomEmbedding(generator);
                const auto speaker = database.assignSpeaker(embedding, 2.0f);
                if (!speaker) {
                    ++mismatches;
                    continue;
                }
                mine.emplace_back(embedding, speaker->id());
                // The same voice again must find the speaker just created.
                const auto again = database.assignSpeaker(mine[static_cast<std::size_t>(i) / 2].first, 1.0f);
                if (!again || again->id() != mine[static_cast<std::size_t>(i) / 2].second) ++mismatches;
            }
            std::lock_guard lock(resultsMutex);
            for (const auto& entry : mine) createdIds.push_back(entry.second);
            --running;
        });
    }
    for (int t = 0; t < upserters; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 generator(200 + t);
            std::set<std::string> mine;
            for (int i = 0; i < speakersPerThread; ++i) {
                const std::string id = "u" + std::to_string(t) + "-" + std::to_string(i);
                const auto embedding = randomEmbedding(generator);
                database.upsertSpeaker(id, embedding, 1.0f, {}, 1, std::nullopt, std::nullopt, false);
                database.upsertSpeaker(id, embedding, 2.0f, {}, 2, std::nullopt, std::nullopt, false);
                mine.insert(id);
            }
            std::lock_guard lock(resultsMutex);
            upsertedIds.insert(mine.begin(), mine.end());
            --running;
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 generator(300 + t);
            while (running > 0) {
                (void)database.findSpeaker(randomEmbedding(generator));
                (void)database.findMatchingSpeakers(randomEmbedding(generator), 1.0f);
                for (const auto& speaker : database.getSpeakerList()) (void)speaker->id();
                (void)database.speakerIds();
                (void)database.getGlobalSpeakerStats();
            }
        });
    }
    threads.emplace_back([&] {
        while (running > 0) {
            database.makeSpeakerPermanent("1");
            database.resetPermanentFlags();
            database.setSpeakerThreshold(0.3f);
            (void)database.findMergeablePairs(0.01f);
        }
    });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(mismatches, 0);
    const std::set<std::string> distinctCreated(createdIds.begin(), createdIds.end());
    EXPECT_EQ(createdIds.size(), static_cast<std::size_t>(assigners * speakersPerThread));
    EXPECT_EQ(distinctCreated.size(), createdIds.size());
    std::set<std::string> expected = distinctCreated;
    expected.insert(upsertedIds.begin(), upsertedIds.end());
    const auto stored = database.speakerIds();
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
    EXPECT_EQ(stored.size(), static_cast<std::size_t>((assigners + upserters) * speakersPerThread));
}
