// Descriptions of the store's two error types, and what an engine code says
// about the file.
#include "storage/DatabaseError.h"

#include <sqlite3.h>

#include <utility>

namespace rilo {

DatabaseError::DatabaseError(int resultCode, int extendedResultCode, std::string message, std::string sql)
    : resultCode_(resultCode),
      extendedResultCode_(extendedResultCode),
      message_(std::move(message)),
      sql_(std::move(sql)) {
    description_ = "SQLite error " + std::to_string(resultCode_) + ": " + message_;
    if (!sql_.empty()) description_ += " - while executing `" + sql_ + "`";
}

bool DatabaseError::isUnreadableFile() const noexcept {
    return resultCode_ == SQLITE_NOTADB || resultCode_ == SQLITE_CORRUPT;
}

RowDecodingError::RowDecodingError(std::string column, std::string detail)
    : column_(std::move(column)), description_("Cannot decode column '" + column_ + "': " + std::move(detail)) {}

}  // namespace rilo
