// One result row of a running statement, read by column name. A Row is only
// valid inside the callback that receives it. Reading a value that cannot
// become the requested kind throws RowDecodingError.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Uuid.h"

struct sqlite3_stmt;

namespace rilo {

class Row {
public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    [[nodiscard]] bool isNull(std::string_view column) const;
    // TEXT only; NULL or another kind throws.
    [[nodiscard]] std::string text(std::string_view column) const;
    // NULL gives nothing; another kind than TEXT throws.
    [[nodiscard]] std::optional<std::string> optionalText(std::string_view column) const;
    // INTEGER, or REAL holding a whole number.
    [[nodiscard]] std::int64_t integer(std::string_view column) const;
    // INTEGER or REAL.
    [[nodiscard]] double real(std::string_view column) const;
    // An integer, 0 meaning false.
    [[nodiscard]] bool flag(std::string_view column) const;
    // A stored time text, or a number of seconds since 1970.
    [[nodiscard]] std::chrono::system_clock::time_point date(std::string_view column) const;
    // Parsed without regard to letter case; text that is not an identifier
    // gives a new random identifier (the row can be listed, not addressed).
    [[nodiscard]] platform::Uuid identifier(std::string_view column) const;

    // By position, for single-column results such as COUNT(*).
    [[nodiscard]] std::optional<std::int64_t> integerAt(int index) const;
    [[nodiscard]] std::optional<double> realAt(int index) const;
    [[nodiscard]] std::optional<std::string> textAt(int index) const;

private:
    [[nodiscard]] int columnIndex(std::string_view column) const;
    sqlite3_stmt* statement_;
};

}  // namespace rilo
