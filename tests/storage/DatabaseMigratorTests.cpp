// The migrator on its own: what a migration that fails leaves behind, for a
// new file (everything in one transaction) and for files that already keep
// bookkeeping (each missing migration in its own).
#include <stdexcept>

#include "storage/DatabaseMigrator.h"
#include "tests/storage/StoreFixture.h"

using namespace store_test;

namespace {

using Rows = std::vector<std::vector<std::string>>;

struct FailureCase {
    const char* name;
    const char* before;  // the file's content before migrating; empty for a new file
    Rows tablesAfter;
    Rows recordedAfter;  // empty when the bookkeeping must not exist
};

class MigratorFailureTest : public StoreTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MigratorFailureTest, AFailingMigrationLeavesOnlyWhatWasCommittedBeforeIt) {
    const FailureCase& example = GetParam();
    fs::create_directories(file.parent_path());
    if (*example.before) rawExecute(file, example.before);
    rilo::DatabaseMigrator migrator;
    migrator.registerMigration("first", [](rilo::Database& database) { database.execute("CREATE TABLE a (x)"); });
    migrator.registerMigration("second", [](rilo::Database& database) {
        database.execute("CREATE TABLE b (x)");
        throw std::runtime_error("second failed");
    });
    {
        rilo::DatabaseQueue queue(file);
        EXPECT_THROW(migrator.migrate(queue), std::runtime_error);
    }
    EXPECT_EQ(rawRows(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), example.tablesAfter);
    if (!example.recordedAfter.empty()) {
        EXPECT_EQ(rawRows(file, "SELECT identifier FROM appliedMigrations ORDER BY rowid"), example.recordedAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileStates, MigratorFailureTest,
    ::testing::Values(FailureCase{"NewFile", "", {}, {}},
                      FailureCase{"NewFileWithATableOfItsOwn", "CREATE TABLE kept (x);", {{"kept"}}, {}},
                      FailureCase{"BookkeepingWithNothingRecorded",
                                  "CREATE TABLE appliedMigrations (identifier TEXT NOT NULL PRIMARY KEY);",
                                  {{"a"}, {"appliedMigrations"}},
                                  {{"first"}}},
                      FailureCase{"FirstAlreadyRecorded",
                                  "CREATE TABLE appliedMigrations (identifier TEXT NOT NULL PRIMARY KEY);"
                                  "INSERT INTO appliedMigrations VALUES ('first'); CREATE TABLE a (x);",
                                  {{"a"}, {"appliedMigrations"}},
                                  {{"first"}}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
