// An error reported by the database engine, passed on as the engine gave it:
// its result code and message, and the statement (with "?" placeholders only,
// never argument values) that was running.
#pragma once

#include <exception>
#include <string>

namespace rilo {

class DatabaseError : public std::exception {
public:
    DatabaseError(int resultCode, int extendedResultCode, std::string message, std::string sql = {});

    // The primary result code (SQLITE_CONSTRAINT, SQLITE_NOTADB, ...).
    [[nodiscard]] int resultCode() const noexcept { return resultCode_; }
    [[nodiscard]] int extendedResultCode() const noexcept { return extendedResultCode_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const std::string& sql() const noexcept { return sql_; }
    // The file is not a database or is damaged: its content cannot be read,
    // unlike a locked file, a full disk or a missing permission, which leave
    // the data intact.
    [[nodiscard]] bool isUnreadableFile() const noexcept;
    // "SQLite error <code>: <message>", plus " - while executing `<sql>`" when known.
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

private:
    int resultCode_;
    int extendedResultCode_;
    std::string message_;
    std::string sql_;
    std::string description_;
};

// A stored value that cannot become the field it is read into (a NULL or
// non-text value where text is required, an unreadable time). Only a file
// changed outside the application holds such values.
class RowDecodingError : public std::exception {
public:
    RowDecodingError(std::string column, std::string detail);
    [[nodiscard]] const std::string& column() const noexcept { return column_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string column_;
    std::string description_;
};

}  // namespace rilo
