// The connection over the SQLite C interface. The file holds the user's text:
// a new one is created 0600, and an existing one, or a journal left beside it,
// loses any access by others before the engine opens it. The engine gives the
// journals it creates the database file's mode.
#include "storage/Database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "storage/DatabaseError.h"

namespace rilo {

namespace {

// Prints the statement as prepared: the engine hands over the unexpanded
// text, so argument values never reach the output.
int traceStatement(unsigned type, void*, void*, void* sqlText) {
    if (type != SQLITE_TRACE_STMT || sqlText == nullptr) return 0;
    std::string line = "SQL: ";
    line += static_cast<const char*>(sqlText);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}

// Opened without following a symbolic link, so that only a file of our own
// is changed; a path that cannot be opened here is left to the engine, which
// reports the failure when it opens the path.
void removeAccessByOthers(const std::filesystem::path& path, int createFlags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | createFlags, 0600);
    if (fd < 0) return;
    struct stat info {};
    // A failure to narrow the mode still leaves a usable store.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        (void)::fchmod(fd, info.st_mode & 0700);
    ::close(fd);
}

void keepStoreFilesPrivate(const std::filesystem::path& path) {
    removeAccessByOthers(path, O_CREAT);
    for (const char* companion : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path journal = path;
        journal += companion;
        removeAccessByOthers(journal, 0);
    }
}

}  // namespace

void Database::StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

Database::Database(const std::filesystem::path& path) {
    keepStoreFilesPrivate(path);
    const int opened = sqlite3_open_v2(path.c_str(), &connection_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) {
        const int extended = connection_ ? sqlite3_extended_errcode(connection_) : opened;
        std::string message = connection_ ? sqlite3_errmsg(connection_) : sqlite3_errstr(opened);
        sqlite3_close(connection_);
        connection_ = nullptr;
        throw DatabaseError(opened & 0xFF, extended, std::move(message));
    }
    sqlite3_extended_result_codes(connection_, 1);
    // Another process (a second instance, a backup tool) may hold the lock
    // for a moment; waiting for it beats losing the user's write.
    sqlite3_busy_timeout(connection_, static_cast<int>(busyTimeout.count()));
    try {
        execute("PRAGMA foreign_keys = ON");
    } catch (...) {
        statements_.clear();
        sqlite3_close(connection_);
        connection_ = nullptr;
        throw;
    }
    sqlite3_trace_v2(connection_, SQLITE_TRACE_STMT, traceStatement, nullptr);
}

Database::~Database() {
    statements_.clear();
    if (connection_ != nullptr) sqlite3_close(connection_);
}

void Database::fail(int resultCode, std::string_view sql) const {
    throw DatabaseError(resultCode & 0xFF, sqlite3_extended_errcode(connection_), sqlite3_errmsg(connection_),
                        std::string(sql));
}

sqlite3_stmt* Database::cachedStatement(std::string_view sql) {
    if (auto found = statements_.find(sql); found != statements_.end()) return found->second.get();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int prepared = sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()),
                                            SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (prepared != SQLITE_OK) fail(prepared, sql);
    if (statement == nullptr) throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, "empty statement", std::string(sql));
    PreparedStatement owned(statement);
    if (tail != nullptr && tail != sql.data() + sql.size()) {
        for (const char* rest = tail; rest != sql.data() + sql.size(); ++rest)
            if (*rest != ' ' && *rest != '\n' && *rest != '\t' && *rest != ';')
                throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, "more than one statement in one call",
                                    std::string(sql));
    }
    return statements_.emplace(std::string(sql), std::move(owned)).first->second.get();
}

void Database::bind(sqlite3_stmt* statement, std::string_view sql, const StatementArguments& arguments) {
    const int expected = sqlite3_bind_parameter_count(statement);
    if (expected != static_cast<int>(arguments.size()))
        throw DatabaseError(SQLITE_RANGE, SQLITE_RANGE,
                            "wrong number of arguments: " + std::to_string(arguments.size()) + " given, " +
                                std::to_string(expected) + " expected",
                            std::string(sql));
    int index = 1;
    for (const auto& argument : arguments) {
        int result = SQLITE_OK;
        std::visit(
            [&](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::nullptr_t>) {
                    result = sqlite3_bind_null(statement, index);
                } else if constexpr (std::is_same_v<Value, std::int64_t>) {
                    result = sqlite3_bind_int64(statement, index, value);
                } else if constexpr (std::is_same_v<Value, double>) {
                    result = sqlite3_bind_double(statement, index, value);
                } else {
                    result = sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                                 SQLITE_UTF8);
                }
            },
            argument.storage());
        if (result != SQLITE_OK) fail(result, sql);
        ++index;
    }
}

void Database::forEachRow(std::string_view sql, const StatementArguments& arguments,
                          const std::function<bool(const Row&)>& onRow) {
    sqlite3_stmt* statement = cachedStatement(sql);
    // Leaves the cached statement ready for its next use, also after a throw.
    struct ResetOnExit {
        sqlite3_stmt* statement;
        ~ResetOnExit() {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } reset{statement};
    bind(statement, sql, arguments);
    const Row row(statement);
    for (;;) {
        const int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_DONE) return;
        if (stepped != SQLITE_ROW) fail(stepped, sql);
        if (!onRow(row)) return;
    }
}

void Database::execute(std::string_view sql, const StatementArguments& arguments) {
    forEachRow(sql, arguments, [](const Row&) { return true; });
}

std::int64_t Database::changes() const {
    return sqlite3_changes64(connection_);
}

bool Database::isAutocommit() const {
    return sqlite3_get_autocommit(connection_) != 0;
}

}  // namespace rilo
