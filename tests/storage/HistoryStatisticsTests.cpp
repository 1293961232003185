// Usage events, the sync queue, the dictation history and its statistics,
// including local-day boundaries and the day streak in several time zones.
#include "storage/DatabaseError.h"
#include "tests/storage/StoreFixture.h"
#include "tests/support/ScopedEnvironment.h"

using namespace store_test;
using rilo::DictationEntry;
using rilo::UsageEvent;

namespace {

DictationEntry entry(TimePoint time, std::int64_t words = 1, double seconds = 1.0) {
    return DictationEntry(platform::Uuid(), "raw", "text", "general", seconds, words, time);
}

UsageEvent event(TimePoint time, bool synced = false) {
    return UsageEvent{platform::Uuid(), 1.0, 3, "general", time, synced};
}

}  // namespace

TEST_F(StoreTest, UnsyncedEventsComeOldestFirstAHundredAtATime) {
    auto& opened = open();
    std::vector<UsageEvent> events;
    for (int i = 0; i < 150; ++i) events.push_back(event(utc(2026, 12, 1) + std::chrono::minutes(149 - i)));
    for (const auto& e : events) opened.logUsageEvent(e);
    opened.logUsageEvent(event(utc(2020, 1, 1), true));

    const auto first = opened.getUnsyncedEvents();
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first.front().id, events.back().id);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end(),
                               [](const UsageEvent& a, const UsageEvent& b) { return a.timestamp < b.timestamp; }));

    std::vector<platform::Uuid> ids;
    for (const auto& e : first) ids.push_back(e.id);
    ids.push_back(ids.front());       // repeated
    ids.push_back(platform::Uuid());  // unknown
    opened.markEventsSynced(ids);
    const auto rest = opened.getUnsyncedEvents();
    ASSERT_EQ(rest.size(), 50u);
    EXPECT_EQ(rest.back().id, events.front().id);
    EXPECT_EQ(rest.front().id, events[49].id);
}

TEST_F(StoreTest, MarkingEventsIsAllOrNothingAndAnEmptyListRunsNoStatement) {
    auto& opened = open();
    const auto kept = event(clock.now());
    opened.logUsageEvent(kept);

    ::testing::internal::CaptureStdout();
    opened.markEventsSynced({});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // More identifiers than the engine binds in one statement: nothing is marked.
    sqlite3* probe = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &probe), SQLITE_OK);
    const int variableLimit = sqlite3_limit(probe, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    sqlite3_close(probe);
    std::vector<platform::Uuid> tooMany(static_cast<std::size_t>(variableLimit) + 1);
    tooMany[0] = kept.id;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(opened.markEventsSynced(tooMany), rilo::DatabaseError);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened.getUnsyncedEvents().size(), 1u);
}

TEST_F(StoreTest, RecentDictationsAreTheNewestUpToTheLimit) {
    auto& opened = open();
    std::vector<DictationEntry> entries;
    for (int i = 0; i < 60; ++i) entries.push_back(entry(utc(2026, 12, 1) + std::chrono::minutes(i * 7 % 60)));
    for (const auto& e : entries) opened.saveDictation(e);

    const auto recent = opened.getRecentDictations(50);
    ASSERT_EQ(recent.size(), 50u);
    EXPECT_EQ(recent.front().timestamp, utc(2026, 12, 1, 0, 59));
    EXPECT_EQ(recent.back().timestamp, utc(2026, 12, 1, 0, 10));
    EXPECT_TRUE(opened.getRecentDictations(0).empty());
    EXPECT_EQ(opened.getRecentDictations(-1).size(), 60u);
    EXPECT_THROW(opened.saveDictation(entries[0]), rilo::DatabaseError);
}

TEST_F(StoreTest, AStoredWordCountOfZeroIsRecountedOnReadButSummedAsStored) {
    auto& opened = open();
    opened.saveDictation(entry(clock.now(), 4, 60));
    rawExecute(file,
               "INSERT INTO dictationHistory VALUES ('0F8FAD5B-D9CB-469F-A165-70867728950E', 'r', 'one two three',"
               " 'Ask Mode', 0, 0, '2026-12-11 11:00:00.000')");
    const auto recent = opened.getRecentDictations(10);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[1].appContext, "Ask Mode");
    EXPECT_EQ(recent[1].wordCount, 3);
    EXPECT_EQ(opened.getDictationStats().totalWords, 4);
}

TEST_F(StoreTest, StatisticsSumWordsMinutesAndWordsPerMinute) {
    auto& opened = open();
    const auto empty = opened.getDictationStats();
    EXPECT_EQ(empty.totalWords, 0);
    EXPECT_EQ(empty.todayWords, 0);
    EXPECT_EQ(empty.totalDictations, 0);
    EXPECT_EQ(empty.streakDays, 0);
    EXPECT_EQ(empty.averageWPM, 0);
    EXPECT_EQ(empty.totalMinutes, 0.0);

    struct Case {
        std::vector<std::pair<std::int64_t, double>> entries;  // words, seconds
        double minutes;
        std::int64_t wordsPerMinute;
    };
    const std::vector<Case> cases{
        {{{100, 60}, {200, 60}}, 2.0, 150},
        {{{100, 70}}, 70.0 / 60.0, 85},
        {{{50, 0}, {25, 0}}, 0.0, 0},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        auto& fresh = open();
        for (const auto& [words, seconds] : c.entries) fresh.saveDictation(entry(utc(2026, 1, 1), words, seconds));
        const auto stats = fresh.getDictationStats();
        EXPECT_DOUBLE_EQ(stats.totalMinutes, c.minutes);
        EXPECT_EQ(stats.averageWPM, c.wordsPerMinute);
        EXPECT_EQ(stats.totalDictations, static_cast<std::int64_t>(c.entries.size()));
    }
}

TEST_F(StoreTest, TodayStartsAtLocalMidnight) {
    ScopedEnvironment environment;
    environment.set("TZ", "America/New_York");  // UTC-5 in December
    clock.set(utc(2026, 12, 11, 20, 0));        // 15:00 local
    auto& opened = open();
    opened.saveDictation(entry(utc(2026, 12, 11, 4, 59, 59, 999), 10));  // 23:59:59.999 local yesterday
    opened.saveDictation(entry(utc(2026, 12, 11, 5, 0), 3));             // 00:00:00.000 local today
    opened.saveDictation(entry(utc(2026, 12, 12, 1, 0), 2));             // 20:00 local today, tomorrow in UTC
    const auto stats = opened.getDictationStats();
    EXPECT_EQ(stats.todayWords, 5);
    EXPECT_EQ(stats.totalWords, 15);
}

TEST_F(StoreTest, StreakCountsConsecutiveLocalDaysEndingToday) {
    ScopedEnvironment environment;
    environment.set("TZ", "Europe/Berlin");
    clock.set(utc(2026, 12, 11, 12, 0));
    const auto daysAgo = [&](int days, int hour = 10) { return utc(2026, 12, 11, hour) - std::chrono::days(days); };
    const std::vector<std::pair<std::vector<TimePoint>, std::int64_t>> cases{
        {{daysAgo(0), daysAgo(1)}, 2},
        {{daysAgo(0), daysAgo(1), daysAgo(3)}, 2},
        {{daysAgo(1), daysAgo(2)}, 0},
        {{daysAgo(0, 8), daysAgo(0, 9), daysAgo(0, 10), daysAgo(1)}, 2},
        {{daysAgo(0), daysAgo(1), daysAgo(2), daysAgo(3), daysAgo(4)}, 5},
        {{daysAgo(-1), daysAgo(0)}, 1},  // a future entry is passed over
    };
    for (const auto& [times, expected] : cases) {
        fs::remove(file);
        auto& fresh = open();
        for (const auto time : times) fresh.saveDictation(entry(time));
        EXPECT_EQ(fresh.getDictationStats().streakDays, expected) << times.size() << " entries";
    }
}

TEST_F(StoreTest, StreakUsesTheLocalDateOfEachEntryOnBothSidesOfUtc) {
    ScopedEnvironment environment;
    {
        environment.set("TZ", "America/New_York");
        clock.set(utc(2026, 12, 12, 1, 30));  // 20:30 on 11 December, local
        auto& west = open();
        west.saveDictation(entry(utc(2026, 12, 12, 1, 0)));  // 20:00 local today, 12 December in UTC
        EXPECT_EQ(west.getDictationStats().streakDays, 1);
        west.saveDictation(entry(utc(2026, 12, 11, 2, 0)));  // 21:00 local yesterday, 11 December in UTC
        EXPECT_EQ(west.getDictationStats().streakDays, 2);
    }
    {
        fs::remove(file);
        environment.set("TZ", "Asia/Tokyo");  // UTC+9
        clock.set(utc(2026, 12, 11, 3, 0));   // 12:00 on 11 December, local
        auto& east = open();
        east.saveDictation(entry(utc(2026, 12, 10, 15, 30)));  // 00:30 local today, 10 December in UTC
        EXPECT_EQ(east.getDictationStats().streakDays, 1);
        EXPECT_EQ(east.getDictationStats().todayWords, 1);
    }
}

TEST_F(StoreTest, SyncQueueItemsGetFreshIdentifiersAndComeOldestFirst) {
    auto& opened = open();
    opened.addToSyncQueue("dictation", "{\"words\":3}");
    clock.advance(platform::Seconds(1));
    opened.addToSyncQueue("word'); DROP TABLE syncQueue; --", "payload");
    const auto items = opened.getUnsyncedQueueItems(10);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].id, items[1].id);
    EXPECT_EQ(platform::Uuid::fromString(items[0].id)->uuidString(), items[0].id);
    EXPECT_EQ(items[0].eventType, "dictation");
    EXPECT_EQ(items[0].payload, "{\"words\":3}");
    EXPECT_EQ(items[1].eventType, "word'); DROP TABLE syncQueue; --");
    EXPECT_EQ(items[1].timestamp, utc(2026, 12, 11, 12, 0, 1));
    EXPECT_EQ(rawRows(file, "SELECT synced FROM syncQueue"), (std::vector<std::vector<std::string>>{{"0"}, {"0"}}));
    EXPECT_EQ(opened.getUnsyncedQueueItems(1).size(), 1u);
}
