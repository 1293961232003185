// The store's operations. Every value from outside reaches SQL as a bound
// argument; statement texts are constants. Days for the statistics are the
// user's local days: the streak groups entries by their local date, so an
// evening entry west of UTC counts for the day it was made.
#include "storage/DatabaseStorage.h"

#include <sqlite3.h>

#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/DecodingError.h"
#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "storage/DatabaseError.h"
#include "storage/DatabaseMigrator.h"

namespace rilo {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr const char* settingsKey = "appSettings";

// The stored settings document. One nested too deeply to be handled safely, or
// holding a number out of range, is a document the settings cannot be decoded
// from; text that is no JSON at all keeps the reader's own error.
nlohmann::json parseSettingsDocument(const std::string& stored) {
    try {
        return platform::parseJson(stored);
    } catch (const nlohmann::json::out_of_range& error) {
        throw DecodingError::dataCorrupted("", error.what());
    }
}
constexpr std::int64_t unsyncedEventLimit = 100;

constexpr const char* upsertSettingsSQL =
    "INSERT INTO settings (key, value, updatedAt) VALUES (?, ?, ?)\n"
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updatedAt = excluded.updatedAt";

const std::filesystem::path& withContainingFolder(const std::filesystem::path& url) {
    const auto folder = url.parent_path();
    platform::createPrivateDirectories(folder);
    // A file in the folder's place passes the creation above.
    if (!folder.empty() && !std::filesystem::is_directory(folder))
        throw std::filesystem::filesystem_error("cannot create folder", folder,
                                                std::make_error_code(std::errc::not_a_directory));
    return url;
}

// The engine opens a file whose header and schema read even when pages behind
// them are damaged, and reports the damage only when a statement reaches such
// a page. Every page is checked once at opening, so that a damaged file is
// refused while it can still be moved aside, not found at the first load of a
// list with new entries going into it afterwards.
void checkEveryPage(DatabaseQueue& queue) {
    constexpr const char* check = "PRAGMA quick_check(1)";
    const auto verdict = queue.read([&](Database& database) {
        return database.fetchOne(check, {}, [](const Row& row) { return row.textAt(0).value_or(""); });
    });
    if (verdict && *verdict != "ok")
        throw DatabaseError(SQLITE_CORRUPT, SQLITE_CORRUPT, "database disk image is malformed: " + *verdict, check);
}

void createInitialTables(Database& database) {
    database.execute(
        "CREATE TABLE \"settings\" (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\" TEXT NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL)");
    database.execute(
        "CREATE TABLE \"customWords\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"text\" TEXT NOT NULL, \"phonetic\" TEXT, "
        "\"context\" TEXT, \"frequency\" INTEGER NOT NULL DEFAULT 0, \"createdAt\" DATETIME NOT NULL, "
        "\"updatedAt\" DATETIME NOT NULL, \"deleted\" BOOLEAN NOT NULL DEFAULT 0)");
    database.execute(
        "CREATE TABLE \"shortcuts\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"command\" TEXT NOT NULL, "
        "\"expansion\" TEXT NOT NULL, \"createdAt\" DATETIME NOT NULL, \"updatedAt\" DATETIME NOT NULL, "
        "\"deleted\" BOOLEAN NOT NULL DEFAULT 0)");
    database.execute(
        "CREATE TABLE \"usageEvents\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"durationSeconds\" DOUBLE NOT NULL, "
        "\"tokenCount\" INTEGER NOT NULL, \"context\" TEXT NOT NULL DEFAULT 'general', "
        "\"timestamp\" DATETIME NOT NULL, \"synced\" BOOLEAN NOT NULL DEFAULT 0)");
    database.execute(
        "CREATE TABLE \"syncQueue\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"eventType\" TEXT NOT NULL, "
        "\"payload\" TEXT NOT NULL, \"timestamp\" DATETIME NOT NULL, \"synced\" BOOLEAN NOT NULL DEFAULT 0)");
}

void createDictationHistory(Database& database) {
    database.execute(
        "CREATE TABLE IF NOT EXISTS \"dictationHistory\" (\"id\" TEXT PRIMARY KEY NOT NULL, "
        "\"rawText\" TEXT NOT NULL, \"polishedText\" TEXT NOT NULL, \"appContext\" TEXT NOT NULL DEFAULT 'general', "
        "\"durationSeconds\" DOUBLE NOT NULL DEFAULT 0, \"wordCount\" INTEGER NOT NULL DEFAULT 0, "
        "\"timestamp\" DATETIME NOT NULL)");
}

CustomWord wordFrom(const Row& row) {
    return CustomWord{row.identifier("id"),        row.text("text"),         row.optionalText("phonetic"),
                      row.optionalText("context"), row.integer("frequency"), row.date("createdAt"),
                      row.date("updatedAt"),       row.flag("deleted")};
}

VoiceShortcut shortcutFrom(const Row& row) {
    return VoiceShortcut{row.identifier("id"),  row.text("command"),   row.text("expansion"),
                         row.date("createdAt"), row.date("updatedAt"), row.flag("deleted")};
}

UsageEvent usageEventFrom(const Row& row) {
    return UsageEvent{row.identifier("id"), row.real("durationSeconds"), row.integer("tokenCount"),
                      row.text("context"),  row.date("timestamp"),       row.flag("synced")};
}

DictationEntry dictationFrom(const Row& row) {
    return DictationEntry(row.identifier("id"), row.text("rawText"), row.text("polishedText"), row.text("appContext"),
                          row.real("durationSeconds"), row.integer("wordCount"), row.date("timestamp"));
}

void logSecretStoreFailure(const platform::SecretStoreError& error) {
    platform::systemLog("ai.getwrenly.wrenly", "DatabaseStorage", platform::LogLevel::error,
                        std::string("Secret store: ") + error.what());
}

std::int64_t firstInteger(const Row& row) {
    return row.integerAt(0).value_or(0);
}

// The user's current local day: its calendar date and the time of its start.
struct LocalDay {
    std::chrono::year_month_day date;
    TimePoint start;
};

LocalDay localDayOf(TimePoint now) {
    ::tzset();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const std::chrono::year_month_day date{std::chrono::year{local.tm_year + 1900},
                                           std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return {date, std::chrono::system_clock::from_time_t(std::mktime(&local))};
}

std::optional<std::chrono::year_month_day> parseDay(const std::string& text) {
    int year = 0;
    unsigned month = 0, day = 0;
    char extra = 0;
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &year, &month, &day, &extra) != 3)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::int64_t wordsPerMinute(std::int64_t totalWords, double totalMinutes) {
    const double quotient = static_cast<double>(totalWords) / totalMinutes;
    if (!(quotient < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    if (!(quotient > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(quotient);
}

void insertWord(Database& database, const CustomWord& word) {
    database.execute(
        "INSERT INTO customWords (id, text, phonetic, context, frequency, createdAt, updatedAt, deleted) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {word.id, word.text, word.phonetic, word.context, word.frequency, word.createdAt, word.updatedAt,
         word.deleted});
}

}  // namespace

DatabaseStorage::DatabaseStorage(const std::filesystem::path& url, platform::SecretStore& secrets,
                                 const platform::Clock& clock)
    : secrets_(secrets), clock_(clock), dbQueue(withContainingFolder(url)) {
    checkEveryPage(dbQueue);
    DatabaseMigrator migrator;
    migrator.registerMigration("v1_initial", createInitialTables);
    migrator.registerMigration("v2_dictation_history", createDictationHistory);
    migrator.migrate(dbQueue);
}

// MARK: settings

AppSettings DatabaseStorage::loadSettings() {
    const auto stored = dbQueue.read([](Database& database) {
        return database.fetchOne("SELECT value FROM settings WHERE key = ?", {settingsKey},
                                 [](const Row& row) { return row.text("value"); });
    });
    if (!stored) {
        AppSettings settings = AppSettings::defaults();
        settings.openAIKey = storedOpenAIKey();
        return settings;
    }

    nlohmann::json document = parseSettingsDocument(*stored);
    AppSettings settings = document.get<AppSettings>();
    if (document.contains("openAIKey")) {
        // A key written by an earlier version: move it out of the database.
        if (settings.openAIKey) {
            try {
                secrets_.save(openAIKeySecretName, *settings.openAIKey);
            } catch (const platform::SecretStoreError& error) {
                // Keep the document as it is so that the key is not lost; the next load tries again.
                logSecretStoreFailure(error);
                knownOpenAIKey_.reset();
                return settings;
            }
            knownOpenAIKey_ = settings.openAIKey;
        }
        document.erase("openAIKey");
        writeSettingsDocument(document.dump());
        if (settings.openAIKey) return settings;
    }
    settings.openAIKey = storedOpenAIKey();
    return settings;
}

std::optional<std::string> DatabaseStorage::storedOpenAIKey() {
    try {
        knownOpenAIKey_ = secrets_.load(openAIKeySecretName);
        return *knownOpenAIKey_;
    } catch (const platform::SecretStoreError& error) {
        // Settings stay usable without the key; the failure is logged, never the key.
        logSecretStoreFailure(error);
        knownOpenAIKey_.reset();
        return std::nullopt;
    }
}

void DatabaseStorage::saveSettings(const AppSettings& settings) {
    // A record without a key, saved while the stored key is unknown, says
    // nothing about that key: removing it would lose a key the user never saw.
    const bool unchanged = knownOpenAIKey_ && *knownOpenAIKey_ == settings.openAIKey;
    const bool neverRead = !knownOpenAIKey_ && !settings.openAIKey;
    if (!unchanged && !neverRead) {
        if (settings.openAIKey)
            secrets_.save(openAIKeySecretName, *settings.openAIKey);
        else
            secrets_.remove(openAIKeySecretName);
        knownOpenAIKey_ = settings.openAIKey;
    }
    AppSettings withoutSecret = settings;
    withoutSecret.openAIKey.reset();
    writeSettingsDocument(nlohmann::json(withoutSecret).dump());
}

void DatabaseStorage::writeSettingsDocument(const std::string& document) {
    dbQueue.write([&](Database& database) {
        database.execute(upsertSettingsSQL, {settingsKey, document, clock_.now()});
    });
}

// MARK: words

std::vector<CustomWord> DatabaseStorage::getAllWords() {
    return dbQueue.read([](Database& database) {
        return database.fetchAll("SELECT * FROM customWords WHERE deleted = 0 ORDER BY text ASC", {}, wordFrom);
    });
}

void DatabaseStorage::addWord(const CustomWord& word) {
    dbQueue.write([&](Database& database) { insertWord(database, word); });
}

std::vector<std::optional<std::string>> DatabaseStorage::addWords(const std::vector<CustomWord>& words) {
    return dbQueue.write([&](Database& database) {
        std::vector<std::optional<std::string>> refused(words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            database.execute("SAVEPOINT addWord");
            try {
                insertWord(database, words[i]);
            } catch (const std::exception& error) {
                // A full disk or an I/O error ends the whole transaction:
                // then nothing of the batch is stored.
                if (database.isAutocommit()) throw;
                database.execute("ROLLBACK TO addWord");
                refused[i] = error.what();
            }
            database.execute("RELEASE addWord");
        }
        return refused;
    });
}

void DatabaseStorage::updateWord(const CustomWord& word) {
    dbQueue.write([&](Database& database) {
        database.execute(
            "UPDATE customWords SET text = ?, phonetic = ?, context = ?, frequency = ?, updatedAt = ? WHERE id = ?",
            {word.text, word.phonetic, word.context, word.frequency, clock_.now(), word.id});
    });
}

void DatabaseStorage::deleteWord(const platform::Uuid& id) {
    dbQueue.write([&](Database& database) {
        database.execute("UPDATE customWords SET deleted = 1, updatedAt = ? WHERE id = ?", {clock_.now(), id});
    });
}

std::int64_t DatabaseStorage::getWordCount() {
    return dbQueue.read([](Database& database) {
        return database.fetchOne("SELECT COUNT(*) FROM customWords WHERE deleted = 0", {}, firstInteger).value_or(0);
    });
}

void DatabaseStorage::incrementWordFrequency(const platform::Uuid& id) {
    dbQueue.write([&](Database& database) {
        database.execute("UPDATE customWords SET frequency = frequency + 1, updatedAt = ? WHERE id = ?",
                         {clock_.now(), id});
    });
}

// MARK: shortcuts

std::vector<VoiceShortcut> DatabaseStorage::getAllShortcuts() {
    return dbQueue.read([](Database& database) {
        return database.fetchAll("SELECT * FROM shortcuts WHERE deleted = 0 ORDER BY command ASC", {}, shortcutFrom);
    });
}

void DatabaseStorage::addShortcut(const VoiceShortcut& shortcut) {
    dbQueue.write([&](Database& database) {
        database.execute(
            "INSERT INTO shortcuts (id, command, expansion, createdAt, updatedAt, deleted) VALUES (?, ?, ?, ?, ?, ?)",
            {shortcut.id, shortcut.command, shortcut.expansion, shortcut.createdAt, shortcut.updatedAt,
             shortcut.deleted});
    });
}

void DatabaseStorage::updateShortcut(const VoiceShortcut& shortcut) {
    dbQueue.write([&](Database& database) {
        database.execute("UPDATE shortcuts SET command = ?, expansion = ?, updatedAt = ? WHERE id = ?",
                         {shortcut.command, shortcut.expansion, clock_.now(), shortcut.id});
    });
}

void DatabaseStorage::deleteShortcut(const platform::Uuid& id) {
    dbQueue.write([&](Database& database) {
        database.execute("UPDATE shortcuts SET deleted = 1, updatedAt = ? WHERE id = ?", {clock_.now(), id});
    });
}

std::int64_t DatabaseStorage::getShortcutCount() {
    return dbQueue.read([](Database& database) {
        return database.fetchOne("SELECT COUNT(*) FROM shortcuts WHERE deleted = 0", {}, firstInteger).value_or(0);
    });
}

// MARK: usage events

void DatabaseStorage::logUsageEvent(const UsageEvent& event) {
    dbQueue.write([&](Database& database) {
        database.execute(
            "INSERT INTO usageEvents (id, durationSeconds, tokenCount, context, timestamp, synced) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {event.id, event.durationSeconds, event.tokenCount, event.context, event.timestamp, event.synced});
    });
}

std::vector<UsageEvent> DatabaseStorage::getUnsyncedEvents() {
    return dbQueue.read([](Database& database) {
        return database.fetchAll("SELECT * FROM usageEvents WHERE synced = 0 ORDER BY timestamp ASC LIMIT ?",
                                 {unsyncedEventLimit}, usageEventFrom);
    });
}

void DatabaseStorage::markEventsSynced(const std::vector<platform::Uuid>& ids) {
    if (ids.empty()) return;
    std::string sql = "UPDATE usageEvents SET synced = 1 WHERE id IN (";
    StatementArguments arguments;
    arguments.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        sql += i == 0 ? "?" : ", ?";
        arguments.emplace_back(ids[i]);
    }
    sql += ")";
    dbQueue.write([&](Database& database) { database.execute(sql, arguments); });
}

// MARK: history

void DatabaseStorage::saveDictation(const DictationEntry& entry) {
    dbQueue.write([&](Database& database) {
        database.execute(
            "INSERT INTO dictationHistory (id, rawText, polishedText, appContext, durationSeconds, wordCount, "
            "timestamp)\nVALUES (?, ?, ?, ?, ?, ?, ?)",
            {entry.id, entry.rawText, entry.polishedText, entry.appContext, entry.durationSeconds, entry.wordCount,
             entry.timestamp});
    });
}

std::vector<DictationEntry> DatabaseStorage::getRecentDictations(std::int64_t limit) {
    return dbQueue.read([&](Database& database) {
        return database.fetchAll("SELECT * FROM dictationHistory ORDER BY timestamp DESC LIMIT ?", {limit},
                                 dictationFrom);
    });
}

DictationStats DatabaseStorage::getDictationStats() {
    const LocalDay today = localDayOf(clock_.now());
    return dbQueue.read([&](Database& database) {
        DictationStats stats;
        stats.totalWords =
            database.fetchOne("SELECT COALESCE(SUM(wordCount), 0) FROM dictationHistory", {}, firstInteger).value_or(0);
        stats.totalDictations =
            database.fetchOne("SELECT COUNT(*) FROM dictationHistory", {}, firstInteger).value_or(0);
        const double totalSeconds = database
                                        .fetchOne("SELECT COALESCE(SUM(durationSeconds), 0) FROM dictationHistory", {},
                                                  [](const Row& row) { return row.realAt(0).value_or(0.0); })
                                        .value_or(0.0);
        stats.todayWords =
            database
                .fetchOne("SELECT COALESCE(SUM(wordCount), 0) FROM dictationHistory WHERE timestamp >= ?",
                          {today.start}, firstInteger)
                .value_or(0);
        stats.streakDays = computeStreak(database);
        stats.totalMinutes = totalSeconds / 60.0;
        stats.averageWPM = totalSeconds > 0 ? wordsPerMinute(stats.totalWords, stats.totalMinutes) : 0;
        return stats;
    });
}

std::int64_t DatabaseStorage::computeStreak(Database& database) const {
    // Local dates: the engine's 'localtime' uses the same C library time zone as localDayOf.
    const auto days =
        database.fetchAll("SELECT DISTINCT date(timestamp, 'localtime') as day FROM dictationHistory ORDER BY day DESC",
                          {}, [](const Row& row) { return row.textAt(0); });
    if (days.empty()) return 0;
    std::chrono::sys_days checkDay{localDayOf(clock_.now()).date};
    std::int64_t streak = 0;
    for (const auto& text : days) {
        if (!text) continue;
        const auto parsed = parseDay(*text);
        if (!parsed) continue;
        const std::chrono::sys_days day{*parsed};
        if (day == checkDay) {
            ++streak;
            checkDay -= std::chrono::days(1);
        } else if (day < checkDay) {
            break;
        }
    }
    return streak;
}

// MARK: sync queue

void DatabaseStorage::addToSyncQueue(const std::string& eventType, const std::string& payload) {
    dbQueue.write([&](Database& database) {
        database.execute("INSERT INTO syncQueue (id, eventType, payload, timestamp, synced) VALUES (?, ?, ?, ?, 0)",
                         {platform::Uuid(), eventType, payload, clock_.now()});
    });
}

std::vector<SyncQueueItem> DatabaseStorage::getUnsyncedQueueItems(std::int64_t limit) {
    return dbQueue.read([&](Database& database) {
        return database.fetchAll(
            "SELECT * FROM syncQueue WHERE synced = 0 ORDER BY timestamp ASC LIMIT ?", {limit}, [](const Row& row) {
                return SyncQueueItem{row.text("id"), row.text("eventType"), row.text("payload"), row.date("timestamp")};
            });
    });
}

}  // namespace rilo
