// Column access by name; the store's tables have few columns, so a linear
// search over the result's column names is all it takes.
#include "storage/Row.h"

#include <sqlite3.h>

#include <cmath>

#include "storage/DatabaseDateFormat.h"
#include "storage/DatabaseError.h"

namespace rilo {

namespace {

std::string columnText(sqlite3_stmt* statement, int index) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    const int size = sqlite3_column_bytes(statement, index);
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

}  // namespace

int Row::columnIndex(std::string_view column) const {
    const int count = sqlite3_column_count(statement_);
    for (int index = 0; index < count; ++index)
        if (const char* name = sqlite3_column_name(statement_, index); name != nullptr && column == name) return index;
    throw RowDecodingError(std::string(column), "no such column in the result");
}

bool Row::isNull(std::string_view column) const {
    return sqlite3_column_type(statement_, columnIndex(column)) == SQLITE_NULL;
}

std::string Row::text(std::string_view column) const {
    const int index = columnIndex(column);
    if (sqlite3_column_type(statement_, index) != SQLITE_TEXT)
        throw RowDecodingError(std::string(column), "expected text");
    return columnText(statement_, index);
}

std::optional<std::string> Row::optionalText(std::string_view column) const {
    const int index = columnIndex(column);
    const int type = sqlite3_column_type(statement_, index);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) throw RowDecodingError(std::string(column), "expected text or NULL");
    return columnText(statement_, index);
}

std::int64_t Row::integer(std::string_view column) const {
    const int index = columnIndex(column);
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(statement_, index);
        case SQLITE_FLOAT: {
            const double value = sqlite3_column_double(statement_, index);
            if (std::trunc(value) == value && std::abs(value) < 9.2e18) return static_cast<std::int64_t>(value);
            break;
        }
        default: break;
    }
    throw RowDecodingError(std::string(column), "expected a whole number");
}

double Row::real(std::string_view column) const {
    const int index = columnIndex(column);
    const int type = sqlite3_column_type(statement_, index);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return sqlite3_column_double(statement_, index);
    throw RowDecodingError(std::string(column), "expected a number");
}

bool Row::flag(std::string_view column) const {
    return integer(column) != 0;
}

std::chrono::system_clock::time_point Row::date(std::string_view column) const {
    const int index = columnIndex(column);
    const int type = sqlite3_column_type(statement_, index);
    if (type == SQLITE_TEXT) {
        if (auto parsed = parseDatabaseDate(columnText(statement_, index))) return *parsed;
    } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        const std::chrono::duration<double> seconds(sqlite3_column_double(statement_, index));
        // Outside the clock's range the conversion would be undefined.
        const std::chrono::duration<double> representable = std::chrono::system_clock::duration::max();
        if (std::isfinite(seconds.count()) && std::abs(seconds.count()) < representable.count() * 0.99)
            return std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds));
    }
    throw RowDecodingError(std::string(column), "expected a time");
}

platform::Uuid Row::identifier(std::string_view column) const {
    const int index = columnIndex(column);
    if (sqlite3_column_type(statement_, index) == SQLITE_TEXT)
        if (auto parsed = platform::Uuid::fromString(columnText(statement_, index))) return *parsed;
    return platform::Uuid();
}

std::optional<std::int64_t> Row::integerAt(int index) const {
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement_, index);
}

std::optional<double> Row::realAt(int index) const {
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(statement_, index);
}

std::optional<std::string> Row::textAt(int index) const {
    if (sqlite3_column_type(statement_, index) != SQLITE_TEXT) return std::nullopt;
    return columnText(statement_, index);
}

}  // namespace rilo
