// A store in a fresh folder with an in-memory secret store and a clock the
// test sets, plus plain SQLite access (untraced) for looking at what the store
// wrote.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ManualScheduler.h"
#include "platform/foundation/SecretStore.h"
#include "storage/DatabaseStorage.h"
#include "tests/support/ScratchFolder.h"

namespace store_test {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

inline TimePoint utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
                     int millis = 0) {
    using namespace std::chrono;
    return TimePoint(
        sys_days(year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}) +
        hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis));
}

// Rows of a query as text (NULL as "NULL"), read without the store's trace.
inline std::vector<std::vector<std::string>> rawRows(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::vector<std::string>> rows;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    } else {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                row.push_back(text ? text : "NULL");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

inline void rawExecute(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(result, SQLITE_OK) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

inline std::string rawText(const fs::path& file, const std::string& sql) {
    const auto rows = rawRows(file, sql);
    return rows.empty() || rows[0].empty() ? "<no row>" : rows[0][0];
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = scratch.path() / "store";
        file = folder / "Wrenly" / "wrenly.sqlite";
        clock.set(utc(2026, 12, 11, 12, 0));
    }
    void TearDown() override { store.reset(); }

    rilo::DatabaseStorage& open() {
        store.reset();
        store = std::make_unique<rilo::DatabaseStorage>(file, secrets, clock);
        return *store;
    }

    testsupport::ScratchFolder scratch{"rilo-store"};
    fs::path folder;
    fs::path file;
    platform::InMemorySecretStore secrets;
    platform::ManualClock clock;
    std::unique_ptr<rilo::DatabaseStorage> store;
};

}  // namespace store_test
