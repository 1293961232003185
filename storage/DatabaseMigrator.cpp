// Migration bookkeeping lives in the database itself, so that copying the file
// copies its schema state.
#include "storage/DatabaseMigrator.h"

#include <algorithm>
#include <stdexcept>

namespace rilo {

namespace {

bool bookkeepingExists(Database& database) {
    return database
               .fetchOne("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                         {DatabaseMigrator::bookkeepingTable},
                         [](const Row& row) { return row.integerAt(0).value_or(0); })
               .value_or(0) > 0;
}

std::vector<std::string> recordedIdentifiers(Database& database) {
    if (!bookkeepingExists(database)) return {};
    return database.fetchAll("SELECT identifier FROM appliedMigrations ORDER BY rowid", {},
                             [](const Row& row) { return row.textAt(0).value_or(""); });
}

}  // namespace

void DatabaseMigrator::registerMigration(std::string identifier, std::function<void(Database&)> migration) {
    if (std::any_of(migrations_.begin(), migrations_.end(),
                    [&](const Migration& existing) { return existing.identifier == identifier; }))
        throw std::logic_error("migration registered twice: " + identifier);
    migrations_.push_back({std::move(identifier), std::move(migration)});
}

void DatabaseMigrator::migrate(DatabaseQueue& queue) const {
    const auto [exists, applied] = queue.read([](Database& database) {
        const bool found = bookkeepingExists(database);
        return std::pair{found, found ? recordedIdentifiers(database) : std::vector<std::string>{}};
    });
    if (!exists && migrateNewFile(queue)) return;
    for (const auto& migration : migrations_) {
        if (std::find(applied.begin(), applied.end(), migration.identifier) != applied.end()) continue;
        queue.write([&](Database& database) {
            // Another process may have applied it since the read above.
            const auto recorded = recordedIdentifiers(database);
            if (std::find(recorded.begin(), recorded.end(), migration.identifier) != recorded.end()) return;
            apply(database, migration);
        });
    }
}

bool DatabaseMigrator::migrateNewFile(DatabaseQueue& queue) const {
    // One commit instead of one per migration: each commit waits for the disk
    // several times, and a new file is made while the user waits for the first
    // window. All or nothing also suits a file that has no data to keep.
    return queue.write([&](Database& database) {
        // Another process may have begun the bookkeeping since the read.
        if (bookkeepingExists(database)) return false;
        database.execute("CREATE TABLE appliedMigrations (identifier TEXT NOT NULL PRIMARY KEY)");
        for (const auto& migration : migrations_) apply(database, migration);
        return true;
    });
}

void DatabaseMigrator::apply(Database& database, const Migration& migration) {
    migration.apply(database);
    database.execute("INSERT INTO appliedMigrations (identifier) VALUES (?)", {migration.identifier});
}

std::vector<std::string> DatabaseMigrator::appliedIdentifiers(DatabaseQueue& queue) {
    return queue.read([](Database& database) { return recordedIdentifiers(database); });
}

}  // namespace rilo
