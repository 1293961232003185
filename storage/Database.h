// One open connection to a database file. Every statement takes its values as
// bound arguments only, and every statement the connection runs is traced on
// standard output as "SQL: " and its text with "?" placeholders. Not
// thread-safe on its own: DatabaseQueue serialises access.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/DatabaseValue.h"
#include "storage/Row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rilo {

class Database {
public:
    // How long a statement waits for another connection or process to release
    // its lock before failing with SQLITE_BUSY.
    static constexpr std::chrono::milliseconds busyTimeout{5000};

    // Opens (creating when missing) the file with foreign keys enforced, the
    // busy time-out set and the statement trace installed. The file and any
    // journal left beside it are made private to the user (0600). Throws
    // DatabaseError.
    explicit Database(const std::filesystem::path& path);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Runs one statement to completion, ignoring any rows.
    void execute(std::string_view sql, const StatementArguments& arguments = {});

    // Calls `onRow` for each row until it returns false.
    void forEachRow(std::string_view sql, const StatementArguments& arguments,
                    const std::function<bool(const Row&)>& onRow);

    template <typename Mapper>
    [[nodiscard]] auto fetchAll(std::string_view sql, const StatementArguments& arguments, Mapper&& map) {
        std::vector<std::invoke_result_t<Mapper, const Row&>> results;
        forEachRow(sql, arguments, [&](const Row& row) {
            results.push_back(map(row));
            return true;
        });
        return results;
    }

    template <typename Mapper>
    [[nodiscard]] auto fetchOne(std::string_view sql, const StatementArguments& arguments, Mapper&& map) {
        std::optional<std::invoke_result_t<Mapper, const Row&>> result;
        forEachRow(sql, arguments, [&](const Row& row) {
            result.emplace(map(row));
            return false;
        });
        return result;
    }

    // Rows changed by the last INSERT, UPDATE or DELETE.
    [[nodiscard]] std::int64_t changes() const;
    // True while no transaction is open.
    [[nodiscard]] bool isAutocommit() const;

private:
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using PreparedStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    // A prepared statement for `sql`, reused across calls with the same text.
    sqlite3_stmt* cachedStatement(std::string_view sql);
    void bind(sqlite3_stmt* statement, std::string_view sql, const StatementArguments& arguments);
    [[noreturn]] void fail(int resultCode, std::string_view sql) const;

    sqlite3* connection_ = nullptr;
    std::map<std::string, PreparedStatement, std::less<>> statements_;
};

}  // namespace rilo
