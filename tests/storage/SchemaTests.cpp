// Opening the store: schema creation, migration bookkeeping, the statement
// trace, value encodings, the files' private modes and refusal of files that
// are not databases or are damaged.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "storage/DatabaseError.h"
#include "storage/DatabaseMigrator.h"
#include "tests/storage/StoreFixture.h"

using namespace store_test;
using rilo::CustomWord;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    return result;
}

std::string tableSummary(const fs::path& file, const std::string& table) {
    std::string summary;
    for (const auto& column : rawRows(file, "PRAGMA table_info(" + table + ")"))
        summary += column[1] + " " + column[2] + (column[3] == "1" ? " NOT NULL" : "") +
                   (column[4] != "NULL" ? " DEFAULT " + column[4] : "") + (column[5] == "1" ? " PK" : "") + "; ";
    return summary;
}

const char* const v1Schema =
    "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL, updatedAt DATETIME NOT NULL);"
    "CREATE TABLE customWords (id TEXT PRIMARY KEY NOT NULL, text TEXT NOT NULL, phonetic TEXT, context TEXT,"
    " frequency INTEGER NOT NULL DEFAULT 0, createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL,"
    " deleted BOOLEAN NOT NULL DEFAULT 0);"
    "CREATE TABLE shortcuts (id TEXT PRIMARY KEY NOT NULL, command TEXT NOT NULL, expansion TEXT NOT NULL,"
    " createdAt DATETIME NOT NULL, updatedAt DATETIME NOT NULL, deleted BOOLEAN NOT NULL DEFAULT 0);"
    "CREATE TABLE usageEvents (id TEXT PRIMARY KEY NOT NULL, durationSeconds DOUBLE NOT NULL,"
    " tokenCount INTEGER NOT NULL, context TEXT NOT NULL DEFAULT 'general', timestamp DATETIME NOT NULL,"
    " synced BOOLEAN NOT NULL DEFAULT 0);"
    "CREATE TABLE syncQueue (id TEXT PRIMARY KEY NOT NULL, eventType TEXT NOT NULL, payload TEXT NOT NULL,"
    " timestamp DATETIME NOT NULL, synced BOOLEAN NOT NULL DEFAULT 0);"
    "CREATE TABLE appliedMigrations (identifier TEXT NOT NULL PRIMARY KEY);"
    "INSERT INTO appliedMigrations VALUES ('v1_initial');"
    "INSERT INTO customWords VALUES ('0F8FAD5B-D9CB-469F-A165-70867728950E', 'kept', NULL, NULL, 4,"
    " '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000', 0);";

}  // namespace

TEST_F(StoreTest, OpeningInAMissingFolderCreatesEverySixTablesAndBothMigrations) {
    open();
    EXPECT_EQ(rawRows(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::vector<std::string>>{{"appliedMigrations"},
                                                     {"customWords"},
                                                     {"dictationHistory"},
                                                     {"settings"},
                                                     {"shortcuts"},
                                                     {"syncQueue"},
                                                     {"usageEvents"}}));
    EXPECT_EQ(rawRows(file, "SELECT identifier FROM appliedMigrations ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"v1_initial"}, {"v2_dictation_history"}}));
    EXPECT_EQ(
        rawText(file, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'"),
        "0");

    EXPECT_EQ(tableSummary(file, "settings"),
              "key TEXT NOT NULL PK; value TEXT NOT NULL; updatedAt DATETIME NOT NULL; ");
    EXPECT_EQ(tableSummary(file, "customWords"),
              "id TEXT NOT NULL PK; text TEXT NOT NULL; phonetic TEXT; context TEXT; "
              "frequency INTEGER NOT NULL DEFAULT 0; createdAt DATETIME NOT NULL; updatedAt DATETIME NOT NULL; "
              "deleted BOOLEAN NOT NULL DEFAULT 0; ");
    EXPECT_EQ(tableSummary(file, "shortcuts"),
              "id TEXT NOT NULL PK; command TEXT NOT NULL; expansion TEXT NOT NULL; createdAt DATETIME NOT NULL; "
              "updatedAt DATETIME NOT NULL; deleted BOOLEAN NOT NULL DEFAULT 0; ");
    EXPECT_EQ(tableSummary(file, "usageEvents"),
              "id TEXT NOT NULL PK; durationSeconds DOUBLE NOT NULL; tokenCount INTEGER NOT NULL; "
              "context TEXT NOT NULL DEFAULT 'general'; timestamp DATETIME NOT NULL; "
              "synced BOOLEAN NOT NULL DEFAULT 0; ");
    EXPECT_EQ(tableSummary(file, "syncQueue"),
              "id TEXT NOT NULL PK; eventType TEXT NOT NULL; payload TEXT NOT NULL; timestamp DATETIME NOT NULL; "
              "synced BOOLEAN NOT NULL DEFAULT 0; ");
    EXPECT_EQ(tableSummary(file, "dictationHistory"),
              "id TEXT NOT NULL PK; rawText TEXT NOT NULL; polishedText TEXT NOT NULL; "
              "appContext TEXT NOT NULL DEFAULT 'general'; durationSeconds DOUBLE NOT NULL DEFAULT 0; "
              "wordCount INTEGER NOT NULL DEFAULT 0; timestamp DATETIME NOT NULL; ");

    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, ReopeningRunsNoSchemaStatementAndKeepsEveryRow) {
    const CustomWord word{platform::Uuid(), "Wrenly", "ren lee", std::nullopt, 2, clock.now(), clock.now(), false};
    open().addWord(word);
    open().saveDictation({platform::Uuid(), "raw", "two words", "general", 1.0, 0, clock.now()});
    store.reset();

    ::testing::internal::CaptureStdout();
    auto& reopened = open();
    const std::string trace = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(trace.empty());
    for (const auto& line : lines(trace)) {
        EXPECT_EQ(line.rfind("SQL: ", 0), 0u) << line;
        for (const char* schemaWord : {"CREATE", "ALTER", "DROP"})
            EXPECT_EQ(line.find(schemaWord), std::string::npos) << line;
    }
    EXPECT_EQ(reopened.getAllWords(), std::vector<CustomWord>{word});
    EXPECT_EQ(reopened.getRecentDictations(10).size(), 1u);
    EXPECT_EQ(rilo::DatabaseMigrator::appliedIdentifiers(*std::make_unique<rilo::DatabaseQueue>(file)).size(), 2u);
}

TEST_F(StoreTest, AFileWithOnlyTheFirstMigrationGainsTheHistoryAndKeepsItsRows) {
    fs::create_directories(file.parent_path());
    rawExecute(file, v1Schema);
    auto& opened = open();
    EXPECT_EQ(rawRows(file, "SELECT identifier FROM appliedMigrations ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"v1_initial"}, {"v2_dictation_history"}}));
    EXPECT_EQ(rawText(file, "SELECT COUNT(*) FROM dictationHistory"), "0");
    const auto words = opened.getAllWords();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, "kept");
    EXPECT_EQ(words[0].frequency, 4);
}

TEST_F(StoreTest, AnExistingHistoryTableIsAcceptedByTheSecondMigration) {
    fs::create_directories(file.parent_path());
    rawExecute(file, std::string(v1Schema) +
                         "CREATE TABLE dictationHistory (id TEXT PRIMARY KEY NOT NULL, rawText TEXT NOT NULL,"
                         " polishedText TEXT NOT NULL, appContext TEXT NOT NULL DEFAULT 'general',"
                         " durationSeconds DOUBLE NOT NULL DEFAULT 0, wordCount INTEGER NOT NULL DEFAULT 0,"
                         " timestamp DATETIME NOT NULL);"
                         "INSERT INTO dictationHistory VALUES ('0F8FAD5B-D9CB-469F-A165-70867728950E', 'r', 'p q',"
                         " 'code', 3, 2, '2026-12-11 10:00:00.000');");
    auto& opened = open();
    EXPECT_EQ(rawText(file, "SELECT COUNT(*) FROM appliedMigrations WHERE identifier = 'v2_dictation_history'"), "1");
    EXPECT_EQ(opened.getRecentDictations(5).at(0).appContext, "code");
}

TEST_F(StoreTest, FilesThatCannotBeMigratedOrAreNoDatabaseFailWithTheEngineError) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(4096, 'x');
    try {
        open();
        FAIL() << "opened a file that is not a database";
    } catch (const rilo::DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_NOTADB);
        EXPECT_TRUE(error.isUnreadableFile());
        EXPECT_NE(std::string(error.what()).find("file is not a database"), std::string::npos) << error.what();
    }
    EXPECT_EQ(store, nullptr);

    // A sync queue table without bookkeeping: the first migration fails on its
    // last table, and everything made before it, the bookkeeping included, is
    // rolled back with it.
    fs::remove(file);
    rawExecute(file, "CREATE TABLE syncQueue (id TEXT PRIMARY KEY NOT NULL);");
    try {
        open();
        FAIL() << "migrated over an existing sync queue table";
    } catch (const rilo::DatabaseError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_ERROR);
        EXPECT_FALSE(error.isUnreadableFile());
        EXPECT_NE(std::string(error.what()).find("already exists"), std::string::npos) << error.what();
    }
    EXPECT_EQ(rawRows(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::vector<std::string>>{{"syncQueue"}}));
}

// Every commit waits for the disk several times, and a new store is made
// while the user waits for the first window.
TEST_F(StoreTest, ANewStoreIsCreatedInOneWriteTransaction) {
    ::testing::internal::CaptureStdout();
    open();
    const auto trace = lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "SQL: BEGIN IMMEDIATE TRANSACTION"), 1);
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string& line) { return line.find("CREATE TABLE") != std::string::npos; }),
              7);
}

// The header and the schema stay readable, so the engine itself opens the
// file; only a check of every page finds what is missing.
TEST_F(StoreTest, AFileDamagedBehindAnIntactHeaderIsRefusedAtOpening) {
    struct Case {
        const char* name;
        std::string pageQuery;
    };
    const std::vector<Case> cases = {
        {"the history's root page", "SELECT rootpage FROM sqlite_master WHERE name = 'dictationHistory'"},
        {"the last page", "PRAGMA page_count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        auto& opened = open();
        for (int i = 0; i < 300; ++i)
            opened.saveDictation({platform::Uuid(), "raw " + std::to_string(i),
                                  "A dictation long enough to fill pages, number " + std::to_string(i), "general", 1.0,
                                  0, clock.now()});
        store.reset();
        const auto page = std::stoll(rawText(file, c.pageQuery));
        const auto pageSize = std::stoll(rawText(file, "PRAGMA page_size"));
        ASSERT_GT(page, 1);
        {
            std::fstream damaged(file, std::ios::in | std::ios::out | std::ios::binary);
            damaged.seekp((page - 1) * pageSize);
            const std::string garbage(static_cast<std::size_t>(pageSize), '\x5A');
            damaged.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        }
        try {
            open();
            FAIL() << "opened a damaged file";
        } catch (const rilo::DatabaseError& error) {
            EXPECT_TRUE(error.isUnreadableFile()) << error.what();
        }
    }
}

// The engine gives the journals it creates the database file's mode, so a
// file left readable by others would spread that to every journal.
TEST_F(StoreTest, TheFileAndItsJournalsArePrivateWhateverModeTheyHadBefore) {
    struct Case {
        const char* journalMode;
        std::vector<const char*> journals;
    };
    const std::vector<Case> cases = {
        {"DELETE", {"-journal"}},
        {"WAL", {"-wal", "-shm"}},
    };
    const auto mode = [](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journalMode);
        fs::remove_all(folder);
        open();
        store.reset();
        rawExecute(file, std::string("PRAGMA journal_mode = ") + c.journalMode);
        fs::permissions(file, fs::perms(0644));
        // Left behind by an earlier run, as empty files.
        for (const char* journal : c.journals) {
            std::ofstream(file.string() + journal);
            fs::permissions(file.string() + journal, fs::perms(0644));
        }
        rilo::DatabaseQueue queue(file);
        EXPECT_EQ(mode(file), 0600u);
        queue.write([&](rilo::Database& database) {
            database.execute("INSERT INTO settings (key, value, updatedAt) VALUES ('k', 'v', '2026-01-01')");
            for (const char* journal : c.journals) EXPECT_EQ(mode(file.string() + journal), 0600u) << journal;
        });
    }
}

TEST_F(StoreTest, AFolderThatCannotBeCreatedFailsWithTheFileSystemError) {
    fs::create_directories(folder);
    std::ofstream(folder / "Wrenly") << "a file where the folder should be";
    EXPECT_THROW(open(), fs::filesystem_error);
}

TEST_F(StoreTest, TraceShowsEveryStatementWithPlaceholdersButNoValues) {
    auto& opened = open();
    const CustomWord word{
        platform::Uuid(), "PrivateWord123", "secret-phonetic", std::nullopt, 0, clock.now(), clock.now(), false};
    ::testing::internal::CaptureStdout();
    opened.addWord(word);
    (void)opened.getAllWords();
    const auto trace = lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "SQL: BEGIN IMMEDIATE TRANSACTION",
                         "SQL: INSERT INTO customWords (id, text, phonetic, context, frequency, createdAt, updatedAt, "
                         "deleted) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                         "SQL: COMMIT TRANSACTION",
                         "SQL: BEGIN DEFERRED TRANSACTION",
                         "SQL: SELECT * FROM customWords WHERE deleted = 0 ORDER BY text ASC",
                         "SQL: COMMIT TRANSACTION",
                     }));
}

TEST_F(StoreTest, ValuesAreStoredInTheirFixedEncodings) {
    auto& opened = open();
    rilo::UsageEvent event{platform::Uuid::fromString("0f8fad5b-d9cb-469f-a165-70867728950e").value(), 2.5, 7, "code",
                           // 23:30 on 10 December 2026 at UTC-5.
                           utc(2026, 12, 11, 4, 30), true};
    opened.logUsageEvent(event);
    EXPECT_EQ(rawRows(file, "SELECT id, timestamp, synced, typeof(synced), typeof(tokenCount) FROM usageEvents"),
              (std::vector<std::vector<std::string>>{
                  {"0F8FAD5B-D9CB-469F-A165-70867728950E", "2026-12-11 04:30:00.000", "1", "integer", "integer"}}));

    // Milliseconds are kept, finer parts dropped; identifiers in any case read back.
    rawExecute(file,
               "INSERT INTO usageEvents VALUES ('1f8fad5b-d9cb-469f-a165-70867728950e', 1, 1, 'chat',"
               " '2026-12-11 04:30:00.5', 0)");
    const auto unsynced = opened.getUnsyncedEvents();
    ASSERT_EQ(unsynced.size(), 1u);
    EXPECT_EQ(unsynced[0].id.uuidString(), "1F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(unsynced[0].timestamp, utc(2026, 12, 11, 4, 30, 0, 500));
    EXPECT_EQ(rilo::databaseDateText(utc(2026, 12, 11, 5, 25, 42, 123) + std::chrono::microseconds(999)),
              "2026-12-11 05:25:42.123");
    EXPECT_EQ(rilo::databaseDateText(utc(1969, 12, 31, 23, 59, 59, 999)), "1969-12-31 23:59:59.999");
}
