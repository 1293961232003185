// Brings a database file's schema up to date: registered migrations run in
// order, each once, together with the record of its identifier. A file
// without bookkeeping gets every migration in one transaction; a file that
// has some gets each missing one in its own. Either way a failing migration
// leaves neither tables nor a record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "storage/DatabaseQueue.h"

namespace rilo {

class DatabaseMigrator {
public:
    // The bookkeeping table: one row per applied migration.
    static constexpr const char* bookkeepingTable = "appliedMigrations";

    void registerMigration(std::string identifier, std::function<void(Database&)> migration);

    // Applies every registered migration not yet recorded. A file that is
    // up to date sees reads only, no schema statement.
    void migrate(DatabaseQueue& queue) const;

    // The recorded identifiers, in the order they were applied.
    [[nodiscard]] static std::vector<std::string> appliedIdentifiers(DatabaseQueue& queue);

private:
    struct Migration {
        std::string identifier;
        std::function<void(Database&)> apply;
    };
    // The bookkeeping and every migration in one transaction; false when
    // another process began the bookkeeping first.
    bool migrateNewFile(DatabaseQueue& queue) const;
    static void apply(Database& database, const Migration& migration);

    std::vector<Migration> migrations_;
};

}  // namespace rilo
